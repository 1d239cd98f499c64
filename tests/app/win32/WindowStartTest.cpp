// Start-up, layout, colours, the About box and the menus of the Win32
// window, with no device behind it.
#include "tests/app/win32/WindowFixture.h"

#include <filesystem>

namespace deza::win32test {
namespace {

// MapWindowPoints with a count of 2 treats the RECT as its top-left and bottom-right POINTs. The
// null source means they start in screen coordinates, so both corners come back relative to the
// dialog's client area.
RECT ClientRectOf(HWND dlg, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST_F(WindowTest, StartShowsItsTextsFacesAndLists) {
  ASSERT_TRUE(Open());
  EXPECT_EQ(TextOf(m_hwnd), L"Velbrook Vevaro ORSAN USB Deza");
  const struct {
    int id;
    const wchar_t* text;
  } texts[] = {
      {IDC_VERSION_LABEL, L"V3.3"},
      {IDC_CARD_STATUS, L"Disconnected"},
      {IDC_ESC_MODEL_NAME, L"None Selected"},
      {IDC_ESC_STATUS, L"Disconnected"},
      {IDC_STATUS_TEXT, L"Please select a device from the menu"},
      {IDC_CARD_FIRMWARE, L"Select Program Card Firmware"},
      {IDC_ESC_MODEL, L"Select ESC Model"},
      {IDC_ESC_FIRMWARE, L"Select ESC Firmware"},
  };
  // Text reads the window text. For an editable drop-down list that is its edit field, so the
  // lists show their prompts even though none of them has a selection.
  for (const auto& t : texts) EXPECT_EQ(Text(t.id), t.text) << "control " << t.id;

  // ShowsFace compares pixels with the bitmap resource of that id rather than comparing handles,
  // so a copy of the same bitmap held by the control passes.
  EXPECT_TRUE(ShowsFace(IDC_CARD_BOX, 139));
  EXPECT_TRUE(ShowsFace(IDC_ESC_MODEL_BOX, 137));
  EXPECT_TRUE(ShowsFace(IDC_ESC_BOX, 131));

  // Entries reads the items in the control's own order; the lists are sorted, so the expected
  // vectors are written in sorted order. The ESC firmware list stays empty until a model is
  // chosen.
  EXPECT_EQ(Entries(Item(IDC_CARD_FIRMWARE)), (std::vector<std::wstring>{L"CVC_V15", L"CVC_V16"}));
  EXPECT_EQ(Entries(Item(IDC_ESC_MODEL)), (std::vector<std::wstring>{L"Kestrel X8", L"Talon 45", L"Vortexa 60"}));
  EXPECT_TRUE(Entries(Item(IDC_ESC_FIRMWARE)).empty());
  for (int id : {IDC_CARD_FIRMWARE, IDC_ESC_MODEL, IDC_ESC_FIRMWARE}) {
    EXPECT_EQ(SendMessageW(Item(id), CB_GETCURSEL, 0, 0), CB_ERR) << "list " << id;
  }
  // At start no device item is checked and all three can be picked.
  for (int id : {ID_DEVICE_ESC, ID_DEVICE_PROGRAMCARD, ID_DEVICE_FIXMODE}) {
    EXPECT_FALSE(MenuChecked(id)) << id;
    EXPECT_TRUE(MenuEnabled(id)) << id;
  }
  // No device mode yet: the monitor idles.
  EXPECT_TRUE(m_dlg->Link().MonitorRunning());
}

// These are the same numbers as the 96 DPI row and the places table of the DPI test.
TEST_F(WindowTest, ClientAreaIsTheArtworksSizeAndControlsSitOnTheirPixels) {
  ASSERT_TRUE(Open());
  RECT client{};
  GetClientRect(m_hwnd, &client);
  EXPECT_EQ(client.right - client.left, 600);
  EXPECT_EQ(client.bottom - client.top, 505);

  const struct {
    int id;
    // A drop-down list's closed height is set by the control from its font, not by the template,
    // so rows marked -1 skip the bottom check.
    int left, top, width, height;  // height -1: the closed list's own
  } places[] = {
      {IDC_VERSION_LABEL, 368, 101, 60, 20}, {IDC_CARD_BOX, 47, 167, 143, 33},
      {IDC_ESC_MODEL_BOX, 47, 242, 143, 33}, {IDC_ESC_BOX, 47, 312, 143, 33},
      {IDC_CARD_STATUS, 59, 175, 120, 20},   {IDC_ESC_MODEL_NAME, 59, 250, 120, 20},
      {IDC_ESC_STATUS, 59, 320, 120, 20},    {IDC_STATUS_TEXT, 63, 365, 465, 50},
      {IDC_CARD_FIRMWARE, 210, 171, 220, -1}, {IDC_ESC_MODEL, 210, 247, 220, -1},
      {IDC_ESC_FIRMWARE, 210, 317, 220, -1}, {IDC_CARD_SAVE, 453, 167, 93, 33},
      {IDC_ESC_SELECT, 453, 242, 93, 33},    {IDC_ESC_SAVE, 453, 312, 93, 33},
  };
  for (const auto& p : places) {
    const RECT r = ClientRectOf(m_hwnd, Item(p.id));
    EXPECT_EQ(r.left, p.left) << "control " << p.id;
    EXPECT_EQ(r.top, p.top) << "control " << p.id;
    // Width is checked rather than the right edge; with no scaling in play the two say the same.
    EXPECT_EQ(r.right - r.left, p.width) << "control " << p.id;
    if (p.height >= 0) {
      EXPECT_EQ(r.bottom - r.top, p.height) << "control " << p.id;
    }
  }

  // The buttons are owner-drawn push buttons without caption.
  for (int id : {IDC_CARD_SAVE, IDC_ESC_SELECT, IDC_ESC_SAVE}) {
    // The low four bits of a button's style hold its type, so the masked value must equal
    // BS_OWNERDRAW exactly.
    EXPECT_EQ(GetWindowLongW(Item(id), GWL_STYLE) & 0xF, BS_OWNERDRAW) << id;
    EXPECT_EQ(Text(id), L"") << id;
  }
  // The lists: editable drop-downs, sorted, with a vertical scroll bar.
  for (int id : {IDC_CARD_FIRMWARE, IDC_ESC_MODEL, IDC_ESC_FIRMWARE}) {
    const LONG style = GetWindowLongW(Item(id), GWL_STYLE);
    // The low two bits hold the list type (CBS_SIMPLE 1, CBS_DROPDOWN 2, CBS_DROPDOWNLIST 3).
    // Masking with 3 tells an editable drop-down apart from a fixed one.
    EXPECT_EQ(style & 3, CBS_DROPDOWN) << id;
    EXPECT_NE(style & CBS_SORT, 0) << id;
    // The vertical scroll bar goes to the dropped-down list, which shows it
    // only when its entries need it: nothing to read back here.
  }
}

TEST_F(WindowTest, LabelsAndListsCarryTheirArialFonts) {
  ASSERT_TRUE(Open());
  const struct {
    int id;
    LONG height;
  } fonts[] = {{IDC_VERSION_LABEL, 16}, {IDC_CARD_STATUS, 16}, {IDC_ESC_MODEL_NAME, 16}, {IDC_ESC_STATUS, 16},
               {IDC_CARD_FIRMWARE, 15}, {IDC_ESC_MODEL, 15},     {IDC_ESC_FIRMWARE, 15}};
  for (const auto& f : fonts) {
    auto font = reinterpret_cast<HFONT>(SendMessageW(Item(f.id), WM_GETFONT, 0, 0));
    LOGFONTW lf{};
    ASSERT_NE(GetObjectW(font, sizeof lf, &lf), 0) << "control " << f.id;
    // A positive lfHeight is the cell height, so the font must have been made with positive
    // heights 16 and 15, not negative character heights.
    EXPECT_EQ(lf.lfHeight, f.height) << "control " << f.id;
    EXPECT_EQ(std::wstring(lf.lfFaceName), L"Arial") << "control " << f.id;
    EXPECT_EQ(lf.lfWeight, 400);
    EXPECT_EQ(lf.lfCharSet, 1);
    EXPECT_EQ(lf.lfQuality, 5);
    EXPECT_EQ(lf.lfPitchAndFamily, 0x20);
  }
  // The status text keeps the dialog's own font.
  EXPECT_EQ(SendMessageW(Item(IDC_STATUS_TEXT), WM_GETFONT, 0, 0), SendMessageW(m_hwnd, WM_GETFONT, 0, 0));
}

// What the dialog answers a static control about to paint: text colour and
// background brush.
struct SPaint {
  // The text colour left in the DC after the dialog answered.
  COLORREF text;
  // The brush the dialog returned, or null when it returned none.
  HGDIOBJ brush;
  // The background mode left in the DC, OPAQUE or TRANSPARENT.
  int bkMode;
};

// A memory DC stands in for the control's paint DC. The WM_CTLCOLORSTATIC handler may set colours
// on it, and the values are read back before the DC is deleted.
SPaint AskColours(HWND dlg, HWND control) {
  HDC dc = CreateCompatibleDC(nullptr);
  // The text colour and mode are seeded with values the handler must overwrite. A text colour
  // still equal to this seed means the handler set none.
  SetTextColor(dc, RGB(12, 34, 56));
  SetBkMode(dc, OPAQUE);
  auto brush = reinterpret_cast<HGDIOBJ>(SendMessageW(dlg, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                      reinterpret_cast<LPARAM>(control)));
  SPaint p{GetTextColor(dc), brush, GetBkMode(dc)};
  DeleteDC(dc);
  return p;
}

TEST_F(WindowTest, LabelColoursFollowTheBoxBehindThem) {
  ASSERT_TRUE(Open());
  const COLORREF yellow = RGB(255, 242, 0), dark = RGB(1, 1, 0), panel = RGB(8, 22, 29);
  const struct {
    int id;
    COLORREF text;
    int stockBrush;
  } cases[] = {
      {IDC_VERSION_LABEL, panel, WHITE_BRUSH}, {IDC_STATUS_TEXT, panel, WHITE_BRUSH},
      {IDC_CARD_STATUS, yellow, NULL_BRUSH},   {IDC_ESC_MODEL_NAME, yellow, NULL_BRUSH},
      {IDC_ESC_STATUS, yellow, NULL_BRUSH},
  };
  for (const auto& c : cases) {
    const SPaint p = AskColours(m_hwnd, Item(c.id));
    EXPECT_EQ(p.text, c.text) << "control " << c.id;
    EXPECT_EQ(p.brush, GetStockObject(c.stockBrush)) << "control " << c.id;
    EXPECT_EQ(p.bkMode, TRANSPARENT) << "control " << c.id;
  }
  // The boxes let the artwork through.
  EXPECT_EQ(AskColours(m_hwnd, Item(IDC_CARD_BOX)).brush, GetStockObject(NULL_BRUSH));

  // A chosen model turns its label dark, as its box turns yellow.
  SendMessageW(Item(IDC_ESC_MODEL), CB_SETCURSEL, 2, 0);
  // Index 2 of the sorted model list (Kestrel X8, Talon 45, Vortexa 60) is Vortexa 60. The click
  // picks that model, turns its label dark, shows bitmap 138 and fills its firmware list.
  Click(IDC_ESC_SELECT);
  EXPECT_EQ(Text(IDC_ESC_MODEL_NAME), L"Vortexa 60");
  EXPECT_TRUE(ShowsFace(IDC_ESC_MODEL_BOX, 138));
  EXPECT_EQ(AskColours(m_hwnd, Item(IDC_ESC_MODEL_NAME)).text, dark);
  EXPECT_EQ(Entries(Item(IDC_ESC_FIRMWARE)), (std::vector<std::wstring>{L"VX60_V21", L"VX60_V22"}));
}

TEST_F(WindowTest, ListsSortTheirEntriesAndSelectOnlyTheExactText) {
  ASSERT_TRUE(Open());
  for (const char16_t* e : {u"bravo", u"Alpha", u"delta", u"Charlie"}) m_dlg->AddSorted(ListBox::EscFirmware, e);
  // The entries were added out of order with mixed case. The expected order ignores case: Alpha,
  // bravo, Charlie, delta.
  EXPECT_EQ(Entries(Item(IDC_ESC_FIRMWARE)), (std::vector<std::wstring>{L"Alpha", L"bravo", L"Charlie", L"delta"}));

  // The control's own search ignores case; the window does not.
  EXPECT_FALSE(m_dlg->SelectExact(ListBox::EscModel, u"vortexa 60"));
  // A failed SelectExact leaves the list with no selection.
  EXPECT_EQ(SendMessageW(Item(IDC_ESC_MODEL), CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_TRUE(m_dlg->SelectExact(ListBox::EscModel, u"Talon 45"));
  EXPECT_EQ(SelectedEntry(Item(IDC_ESC_MODEL)), L"Talon 45");
  // A case-only mismatch also fails, and it keeps the earlier selection instead of clearing it.
  EXPECT_FALSE(m_dlg->SelectExact(ListBox::EscModel, u"TALON 45"));
  EXPECT_EQ(SelectedEntry(Item(IDC_ESC_MODEL)), L"Talon 45");
  // ClearSelection drops the selection and puts the given prompt back into the edit field.
  m_dlg->ClearSelection(ListBox::EscModel, u"Select ESC Model");
  EXPECT_EQ(SendMessageW(Item(IDC_ESC_MODEL), CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(Text(IDC_ESC_MODEL), L"Select ESC Model");
}

TEST_F(WindowTest, TypingAModelNameAndPressingSelectDoesNothing) {
  ASSERT_TRUE(Open());
  // The first child of an editable drop-down list is its edit field.
  HWND edit = GetWindow(Item(IDC_ESC_MODEL), GW_CHILD);
  ASSERT_NE(edit, nullptr);
  SetFocus(edit);
  // Selecting the whole text first makes the typed characters replace the prompt instead of being
  // appended to it.
  SendMessageW(edit, EM_SETSEL, 0, -1);
  // The lParam of 1 is a repeat count of one for each typed character.
  for (wchar_t c : std::wstring(L"Talon 45")) SendMessageW(edit, WM_CHAR, c, 1);
  Pump();
  EXPECT_EQ(Text(IDC_ESC_MODEL), L"Talon 45");
  // The edit field now reads the model's name, but no list item is selected. The click must change
  // nothing: the label, the face and the firmware list stay as at start.
  Click(IDC_ESC_SELECT);
  Pump();
  EXPECT_EQ(Text(IDC_ESC_MODEL_NAME), L"None Selected");
  EXPECT_TRUE(ShowsFace(IDC_ESC_MODEL_BOX, 137));
  EXPECT_TRUE(Entries(Item(IDC_ESC_FIRMWARE)).empty());
}

TEST_F(WindowTest, FixModeBeforeAnyDeviceFlipsItsMarkAndChangesNothingElse) {
  ASSERT_TRUE(Open());
  Command(ID_DEVICE_FIXMODE);
  EXPECT_TRUE(MenuChecked(ID_DEVICE_FIXMODE));
  // The menu mark and the link's fix mode flip together and in step on each command.
  EXPECT_EQ(m_dlg->Link().FixMode(), true);
  EXPECT_EQ(Status(), L"Please select a device from the menu");
  EXPECT_TRUE(ShowsFace(IDC_ESC_MODEL_BOX, 137));
  Command(ID_DEVICE_FIXMODE);
  EXPECT_FALSE(MenuChecked(ID_DEVICE_FIXMODE));
  EXPECT_EQ(m_dlg->Link().FixMode(), false);
}

TEST_F(WindowTest, DeviceModeChecksOneItemAndResetsTheOtherPart) {
  ASSERT_TRUE(Open());
  Command(ID_DEVICE_ESC);
  EXPECT_TRUE(MenuChecked(ID_DEVICE_ESC));
  EXPECT_FALSE(MenuChecked(ID_DEVICE_PROGRAMCARD));
  EXPECT_EQ(Status(), L"Please Connect to Program Card + ESC");
  EXPECT_TRUE(ShowsFace(IDC_ESC_MODEL_BOX, 131));  // the ESC box's grey after a reset
  EXPECT_TRUE(ShowsFace(IDC_ESC_BOX, 131));
  EXPECT_TRUE(ShowsFace(IDC_CARD_BOX, 139));
  EXPECT_EQ(Text(IDC_CARD_FIRMWARE), L"Select Program Card Firmware");

  Command(ID_DEVICE_PROGRAMCARD);
  EXPECT_FALSE(MenuChecked(ID_DEVICE_ESC));
  EXPECT_TRUE(MenuChecked(ID_DEVICE_PROGRAMCARD));
  EXPECT_EQ(Status(), L"Please Connect to Program Card");
  EXPECT_EQ(Text(IDC_ESC_MODEL), L"Select ESC Model");
  EXPECT_EQ(Text(IDC_ESC_FIRMWARE), L"Select ESC Firmware");
}

// ---- About box --------------------------------------------------------------

struct SAboutSeen {
  bool opened = false;
  std::wstring title;
  std::vector<std::wstring> texts;  // every child's text, in template order
  std::wstring dbVersion;
  HWND owner = nullptr;
  RECT rect{};
};

// A thread timer's callback receives no user data, so OpenAbout hands over where to write and
// which window owns the box through these two globals for the length of the modal call.
SAboutSeen* g_about = nullptr;
HWND g_main = nullptr;

// Runs inside the About box's modal loop: reads the box and presses OK.
void CALLBACK ReadAboutAndClose(HWND, UINT, UINT_PTR timer, DWORD) {
  // GetLastActivePopup returns the main window itself while no owned popup is active. Returning
  // without killing the timer lets the next tick try again once the box is up.
  HWND box = GetLastActivePopup(g_main);
  if (box == nullptr || box == g_main) return;
  // The timer is killed before the box is closed, so the callback runs once per box and does not
  // outlive OpenAbout.
  KillTimer(nullptr, timer);
  g_about->opened = true;
  g_about->title = TextOf(box);
  g_about->owner = GetWindow(box, GW_OWNER);
  GetWindowRect(box, &g_about->rect);
  g_about->dbVersion = TextOf(GetDlgItem(box, IDC_DB_VERSION));
  // A dialog's children are created in template order, and walking GW_HWNDNEXT from the first
  // child follows that order.
  for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) g_about->texts.push_back(TextOf(c));
  // This sends the command a click on OK would send; the box's handler ends the modal loop, so
  // open() returns.
  SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

SAboutSeen OpenAbout(HWND main, const std::function<void()>& open) {
  SAboutSeen seen;
  g_about = &seen;
  g_main = main;
  // With a null window the timer belongs to the thread. Its ticks are dispatched by whatever loop
  // is pumping, here the About box's modal loop started inside open().
  SetTimer(nullptr, 0, 50, &ReadAboutAndClose);
  open();  // returns when the box has ended
  g_about = nullptr;
  return seen;
}

TEST_F(WindowTest, AboutBoxFromHelpAndFromTheSystemMenuShowsTheDatabaseVersion) {
  ASSERT_TRUE(Open());
  // The system menu ends with a separator and the About item, command 0x10.
  HMENU sys = GetSystemMenu(m_hwnd, FALSE);
  const int n = GetMenuItemCount(sys);
  ASSERT_GE(n, 2);
  EXPECT_EQ(GetMenuItemID(sys, n - 1), 0x10u);
  wchar_t item[128] = {};
  GetMenuStringW(sys, static_cast<UINT>(n - 1), item, 128, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(item), L"\u5173\u4e8e VelbrookVevaroOrsanUsbDeza(&A)...");
  EXPECT_NE(GetMenuState(sys, static_cast<UINT>(n - 2), MF_BYPOSITION) & MF_SEPARATOR, 0u);

  const SAboutSeen fromHelp = OpenAbout(m_hwnd, [&] { Command(ID_HELP_ABOUT); });
  // The low four bits of a system command are the system's own.
  const SAboutSeen fromSysMenu = OpenAbout(m_hwnd, [&] { SendMessageW(m_hwnd, WM_SYSCOMMAND, 0x1F, 0); });
  for (const SAboutSeen* seen : {&fromHelp, &fromSysMenu}) {
    ASSERT_TRUE(seen->opened);
    EXPECT_EQ(seen->title, L"\u5173\u4e8e VelbrookVevaroOrsanUsbDeza");
    EXPECT_EQ(seen->dbVersion, L"PDB 2026.12.1");
    EXPECT_EQ(seen->owner, m_hwnd);
  }
  // Both ways must build the same box, child for child.
  EXPECT_EQ(fromHelp.texts, fromSysMenu.texts);
  // The first child is the icon, whose text is its resource number.
  ASSERT_FALSE(fromHelp.texts.empty());
  // After the icon come the name line, the OK button, the database caption and the version text.
  EXPECT_EQ(std::vector<std::wstring>(fromHelp.texts.begin() + 1, fromHelp.texts.end()),
            (std::vector<std::wstring>{L"Velbrook Vevaro ORSAN USB Deza\uff0c\u7248\u672c 1.0", L"OK",
                                                       L"Database :", L"PDB 2026.12.1"}));
  // Another system command is the system's: SC_MINIMIZE minimises.
  SendMessageW(m_hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  Pump();
  EXPECT_TRUE(IsIconic(m_hwnd));
}

// ---- Placement --------------------------------------------------------------

// How far the centre of `inner` lies from the centre of `outer`, in pixels
// across and down; twice the centres are compared so an odd size does not
// round.
POINT CentreOffset(const RECT& inner, const RECT& outer) {
  // Sums are halved once, truncating toward zero. For a 601-wide window at 199..800 over 0..1000,
  // (999 - 1000) / 2 gives 0.
  return {((inner.left + inner.right) - (outer.left + outer.right)) / 2,
          ((inner.top + inner.bottom) - (outer.top + outer.bottom)) / 2};
}

TEST_F(WindowTest, TheWindowOpensCentredOnItsMonitorsWorkAreaAndTheAboutBoxOnTheWindow) {
  ASSERT_TRUE(Open());
  RECT window{};
  ASSERT_TRUE(GetWindowRect(m_hwnd, &window));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT& work = monitor.rcWork;
  const POINT off = CentreOffset(window, work);
  // One pixel of slack covers a work area and window whose size difference is odd.
  EXPECT_LE(std::abs(off.x), 1) << "window " << window.left << ".." << window.right << " on work area "
                                << work.left << ".." << work.right;
  EXPECT_LE(std::abs(off.y), 1) << "window " << window.top << ".." << window.bottom << " on work area "
                                << work.top << ".." << work.bottom;

  const SAboutSeen about = OpenAbout(m_hwnd, [&] { Command(ID_HELP_ABOUT); });
  ASSERT_TRUE(about.opened);
  const POINT aboutOff = CentreOffset(about.rect, window);
  EXPECT_LE(std::abs(aboutOff.x), 1) << "About box " << about.rect.left << ".." << about.rect.right << " over window "
                                     << window.left << ".." << window.right;
  EXPECT_LE(std::abs(aboutOff.y), 1) << "About box " << about.rect.top << ".." << about.rect.bottom << " over window "
                                     << window.top << ".." << window.bottom;
}

// A window larger than the space it is centred in still starts on the work
// area, its top-left corner first.
TEST(WindowPlace, CentredOriginCentresAndKeepsTheWindowOnTheWorkArea) {
  // Worked cases: an odd 601 in 1000 gives (1000 - 601) / 2 = 199, rounded down. Over the window
  // at 800..1000, centring gives 750, which is pulled back to 1000 - 300 = 700. Over the top
  // window, centring gives -100, which is clamped to 0. The second monitor adds its 1000 offset:
  // 1000 + 200 = 1200.
  const RECT work{0, 0, 1000, 700};
  const RECT second{1000, 0, 2000, 700};
  const struct {
    const char* what;
    SIZE size;
    RECT area, bounds;
    LONG x, y;
  } cases[] = {
      {"on the work area", {600, 400}, work, work, 200, 150},
      {"odd space halves down", {601, 401}, work, work, 199, 149},
      {"over a window", {200, 100}, {100, 100, 500, 300}, work, 200, 150},
      {"over a window at the right edge", {300, 100}, {800, 100, 1000, 300}, work, 700, 150},
      {"over a window at the top", {200, 300}, {100, 0, 500, 100}, work, 200, 0},
      {"larger than the work area", {1200, 800}, work, work, 0, 0},
      {"on a second monitor", {600, 400}, second, second, 1200, 150},
  };
  for (const auto& c : cases) {
    const POINT at = CentredOrigin(c.size, c.area, c.bounds);
    EXPECT_EQ(at.x, c.x) << c.what;
    EXPECT_EQ(at.y, c.y) << c.what;
  }
}

TEST(WindowIcon, MinimisedIconIsCentredWithTruncatingHalves) {
  const struct {
    int clientW, clientH, icon, x, y;
  } cases[] = {{0, 0, 32, -15, -15}, {36, 36, 32, 2, 2}, {160, 27, 32, 64, -2}, {37, 48, 32, 3, 8}};
  for (const auto& c : cases) {
    const POINT p = MinimisedIconOrigin(c.clientW, c.clientH, c.icon, c.icon);
    EXPECT_EQ(p.x, c.x) << c.clientW;
    EXPECT_EQ(p.y, c.y) << c.clientH;
  }
}

TEST(WindowBoxes, MessageBoxTypesAreThePlatformsValues) {
  // MB_ICONERROR is 0x10 and MB_OK is 0. MB_ICONEXCLAMATION 0x30 combined with MB_YESNO 0x4 gives
  // 0x34.
  EXPECT_EQ(MessageBoxType(MessageIcon::Error, MessageButtons::Ok), 0x10u);
  EXPECT_EQ(MessageBoxType(MessageIcon::Exclamation, MessageButtons::YesNo), 0x34u);
  EXPECT_EQ(MessageBoxType(MessageIcon::None, MessageButtons::Ok), 0x0u);
}

// ---- Start-up failures ------------------------------------------------------

TEST_F(WindowTest, MissingDatabaseShowsTheErrorBoxAndEndsTheWindowWithOne) {
  test::TempDir empty;
  // The trailing backslash makes the empty folder a directory prefix for the database's path.
  const std::wstring dir = empty.path().wstring() + L"\\";
  EXPECT_FALSE(Open(std::u16string(dir.begin(), dir.end())));
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, L"The database is lost, please reinstall the program!");
  EXPECT_EQ(m_boxes[0].caption, L"Error");
  EXPECT_EQ(m_boxes[0].type, 0x10u);
  // The window ends with result 1 and is already gone when Open returns, so Open reports false.
  EXPECT_EQ(m_dlg->Result(), 1);
  EXPECT_EQ(m_dlg->GetSafeHwnd(), nullptr);
  // Nothing after the database was made: no monitor runs.
  EXPECT_FALSE(m_dlg->Link().MonitorRunning());
}

TEST_F(WindowTest, UnopenableDatabaseShowsTheOtherErrorBox) {
  test::TempDir dir;
  // A directory with the database's name exists where the file is looked for but cannot be opened
  // as one, which leads to the second error text.
  std::filesystem::create_directory(dir.path() / "ProductData.db");
  const std::wstring d = dir.path().wstring() + L"\\";
  EXPECT_FALSE(Open(std::u16string(d.begin(), d.end())));
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, L"Failed to open the database!");
  EXPECT_EQ(m_boxes[0].caption, L"Error");
  EXPECT_EQ(m_dlg->Result(), 1);
}

TEST_F(WindowTest, FileExitEndsTheWindowWithOne) {
  ASSERT_TRUE(Open());
  Command(ID_FILE_EXIT);
  EXPECT_EQ(m_dlg->GetSafeHwnd(), nullptr);
  EXPECT_EQ(m_dlg->Result(), 1);
  // Shutdown is called here so the monitor's state can be read before TearDown runs.
  m_dlg->Shutdown();
  EXPECT_FALSE(m_dlg->Link().MonitorRunning());
}

// With no update running, every way of closing ends the window at once,
// without a box.
TEST_F(WindowTest, EachWayOfClosingEndsAWindowThatWritesNothing) {
  const struct {
    const char* name;
    std::function<void()> close;
    INT_PTR result;
  } ways[] = {
      {"Escape", [&] { KeyInList(IDC_ESC_FIRMWARE, VK_ESCAPE); }, IDCANCEL},
      {"Enter in a list", [&] { KeyInList(IDC_ESC_FIRMWARE, VK_RETURN); }, IDOK},
      {"the close button", [&] { SendMessageW(m_hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); }, IDCANCEL},
      {"File > Exit", [&] { Command(ID_FILE_EXIT); }, 1},
  };
  // Each way gets a fresh window and an empty box list. On the first pass Close does nothing
  // because no dialog exists yet.
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    Close();
    m_boxes.clear();
    ASSERT_TRUE(Open());
    way.close();
    // Messages are pumped until the window is gone, since the closing may finish only after later
    // messages are handled.
    EXPECT_TRUE(PumpUntil([&] { return m_dlg->GetSafeHwnd() == nullptr; }, 5000));
    // Escape and Enter reach the dialog as IDCANCEL and IDOK through the dialog manager. The close
    // button ends with IDCANCEL and File > Exit with 1.
    EXPECT_EQ(m_dlg->Result(), way.result);
    EXPECT_TRUE(m_boxes.empty());
  }
}

}  // namespace
}  // namespace deza::win32test
