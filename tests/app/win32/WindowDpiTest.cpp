// The Win32 window at 100, 125, 150 and 200 %: the client area, every
// control's rectangle, the fonts, the artwork drawn for the scale, and the
// longest status texts fitting their control. The run's wine prefix is set
// to the DPI in DEZA_TEST_DPI (wine-dpi-run) and the window must open laid
// out for it; from there it is told of a move to each other scale
// (WM_DPICHANGED) and must lay itself out again.
#include "tests/app/win32/WindowFixture.h"

#include <cmath>
#include <cstdlib>

namespace deza::win32test {
namespace {

// One row per scale. Fonts: the labels' and lists' Arial cell heights and
// the status text's dialog font (12 pt) in pixels; art: the folder of the
// artwork drawn for the scale.
struct SScale {
  int dpi;
  int clientWidth, clientHeight;
  LONG labelFont, listFont, statusFont;
  int artPercent;
};

constexpr SScale kScales[] = {
    {96, 600, 505, 16, 15, 16, 100},
    {120, 750, 631, 20, 19, 20, 125},
    {144, 900, 758, 24, 23, 24, 150},
    {192, 1200, 1010, 32, 30, 32, 200},
};

// The rectangles at 96 DPI; height -1: the closed list's own.
struct SPlace {
  int id;
  int left, top, width, height;
};

constexpr SPlace kPlaces[] = {
    {IDC_VERSION_LABEL, 368, 101, 60, 20}, {IDC_CARD_BOX, 47, 167, 143, 33},
    {IDC_ESC_MODEL_BOX, 47, 242, 143, 33}, {IDC_ESC_BOX, 47, 312, 143, 33},
    {IDC_CARD_STATUS, 59, 175, 120, 20},   {IDC_ESC_MODEL_NAME, 59, 250, 120, 20},
    {IDC_ESC_STATUS, 59, 320, 120, 20},    {IDC_STATUS_TEXT, 63, 365, 465, 50},
    {IDC_CARD_FIRMWARE, 210, 171, 220, -1}, {IDC_ESC_MODEL, 210, 247, 220, -1},
    {IDC_ESC_FIRMWARE, 210, 317, 220, -1}, {IDC_CARD_SAVE, 453, 167, 93, 33},
    {IDC_ESC_SELECT, 453, 242, 93, 33},    {IDC_ESC_SAVE, 453, 312, 93, 33},
};

// The longest texts the status control shows.
const wchar_t* const kLongStatusTexts[] = {
    L"Update Error: transfer bytes number error!",
    L"Update stopped by the user before the end!",
    L"Update Error: Update file format error!",
    L"Update Error: TX=0xd6, TX Timeover!",
    L"Please select a device from the menu",
};

// An edge at `dpi`, rounded to the nearest pixel.
LONG Edge(int at96, int dpi) { return std::lround(at96 * dpi / 96.0); }

RECT ClientRectOf(HWND dlg, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

LONG FontHeight(HWND control) {
  auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  LOGFONTW lf{};
  if (font == nullptr || GetObjectW(font, sizeof lf, &lf) == 0) return 0;
  return std::abs(lf.lfHeight);
}

SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP bm{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof bm, &bm) == 0) return {0, 0};
  return {bm.bmWidth, bm.bmHeight};
}

// The rectangle `text` takes when the static control draws it in its font,
// wrapped at the control's width.
RECT TextExtent(HWND control, const wchar_t* text) {
  RECT r{};
  GetClientRect(control, &r);
  WindowDc dc(control);
  auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  SelectedObject selected(dc.Get(), font);
  DrawTextW(dc.Get(), text, -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_LEFT);
  return r;
}

class WindowDpiTest : public WindowTest {
 protected:
  // What the window said when it would not open.
  std::string Boxes() const {
    std::string all;
    for (const SBox& b : m_boxes) all += ToUtf8(std::u16string(b.text.begin(), b.text.end())) + "\n";
    return all;
  }

  void ExpectLaidOutFor(const SScale& s) {
    SCOPED_TRACE("at " + std::to_string(s.dpi) + " DPI");
    RECT client{};
    GetClientRect(m_hwnd, &client);
    EXPECT_EQ(client.right - client.left, s.clientWidth);
    EXPECT_EQ(client.bottom - client.top, s.clientHeight);

    for (const SPlace& p : kPlaces) {
      const RECT r = ClientRectOf(m_hwnd, Item(p.id));
      EXPECT_EQ(r.left, Edge(p.left, s.dpi)) << "control " << p.id;
      EXPECT_EQ(r.top, Edge(p.top, s.dpi)) << "control " << p.id;
      EXPECT_EQ(r.right, Edge(p.left + p.width, s.dpi)) << "control " << p.id;
      if (p.height >= 0) {
        EXPECT_EQ(r.bottom, Edge(p.top + p.height, s.dpi)) << "control " << p.id;
      }
    }

    for (int id : {IDC_VERSION_LABEL, IDC_CARD_STATUS, IDC_ESC_MODEL_NAME, IDC_ESC_STATUS}) {
      EXPECT_EQ(FontHeight(Item(id)), s.labelFont) << "label " << id;
    }
    for (int id : {IDC_CARD_FIRMWARE, IDC_ESC_MODEL, IDC_ESC_FIRMWARE}) {
      EXPECT_EQ(FontHeight(Item(id)), s.listFont) << "list " << id;
    }
    EXPECT_EQ(FontHeight(Item(IDC_STATUS_TEXT)), s.statusFont);

    // The background fills the client area exactly once.
    auto brush = reinterpret_cast<HBRUSH>(SendMessageW(m_hwnd, WM_CTLCOLORDLG, 0, 0));
    LOGBRUSH lb{};
    ASSERT_NE(GetObjectW(brush, sizeof lb, &lb), 0);
    const SIZE background = BitmapSize(reinterpret_cast<HBITMAP>(lb.lbHatch));
    EXPECT_EQ(background.cx, s.clientWidth);
    EXPECT_EQ(background.cy, s.clientHeight);

    // Each box shows its face as drawn for the scale, not a stretched copy.
    const struct {
      int box, face;
    } boxes[] = {{IDC_CARD_BOX, 139}, {IDC_ESC_MODEL_BOX, 137}, {IDC_ESC_BOX, 131}};
    for (const auto& b : boxes) {
      const int resource = s.artPercent == 100 ? b.face : s.artPercent * 100 + b.face;
      EXPECT_TRUE(ShowsFace(b.box, resource)) << "art " << s.artPercent << " %";
      const RECT r = ClientRectOf(m_hwnd, Item(b.box));
      const SIZE face = BitmapSize(reinterpret_cast<HBITMAP>(SendMessageW(Item(b.box), STM_GETIMAGE, IMAGE_BITMAP, 0)));
      EXPECT_EQ(face.cx, r.right - r.left) << "box " << b.box;
      EXPECT_EQ(face.cy, r.bottom - r.top) << "box " << b.box;
    }

    // No status text is cut off: each fits the control's width and height
    // in the control's own font.
    HWND status = Item(IDC_STATUS_TEXT);
    RECT box{};
    GetClientRect(status, &box);
    for (const wchar_t* text : kLongStatusTexts) {
      const RECT used = TextExtent(status, text);
      EXPECT_LE(used.right - used.left, box.right - box.left) << ToUtf8(std::u16string(text, text + wcslen(text)));
      EXPECT_LE(used.bottom - used.top, box.bottom - box.top) << ToUtf8(std::u16string(text, text + wcslen(text)));
    }
  }
};

// The DPI the run's wine prefix was set to.
int RunDpi() {
  const char* dpi = std::getenv("DEZA_TEST_DPI");
  return dpi != nullptr ? std::atoi(dpi) : 0;
}

const SScale* ScaleOf(int dpi) {
  for (const SScale& s : kScales) {
    if (s.dpi == dpi) return &s;
  }
  return nullptr;
}

TEST_F(WindowDpiTest, OpensLaidOutForTheScreensDpi) {
  const SScale* scale = ScaleOf(RunDpi());
  ASSERT_NE(scale, nullptr) << "DEZA_TEST_DPI names none of the scales";
  // The prefix did take the DPI, and the program is aware of it (an unaware
  // one would be told 96).
  WindowDc screen(nullptr);
  ASSERT_EQ(GetDeviceCaps(screen.Get(), LOGPIXELSY), scale->dpi);
  ASSERT_TRUE(Open()) << Boxes();
  ExpectLaidOutFor(*scale);
}

TEST_F(WindowDpiTest, MovedToAMonitorOfAnotherScaleLaysItselfOutAgain) {
  ASSERT_TRUE(Open()) << Boxes();
  m_dlg->SetStatusText(u"Update Error: transfer bytes number error!");
  for (const SScale& s : kScales) {
    RECT window{};
    GetWindowRect(m_hwnd, &window);
    // Where the system would put it: the same corner, the frame as it is and
    // the client area at the new scale.
    RECT client{};
    GetClientRect(m_hwnd, &client);
    RECT suggested{window.left, window.top,
                   window.left + (window.right - window.left) - client.right + s.clientWidth,
                   window.top + (window.bottom - window.top) - client.bottom + s.clientHeight};
    SendMessageW(m_hwnd, WM_DPICHANGED, MAKEWPARAM(s.dpi, s.dpi), reinterpret_cast<LPARAM>(&suggested));
    Pump();
    ExpectLaidOutFor(s);
    // The faces chosen before the move stay chosen.
    EXPECT_EQ(m_dlg->FaceOf(StatusBox::Esc), 131);
    EXPECT_EQ(Status(), L"Update Error: transfer bytes number error!");
  }
}

// Wine reports the session's DPI to every program, aware or not, so only the
// manifest itself shows what Windows will be told: per-monitor (v2) on
// Windows 10 and 11, per-monitor through "true/pm" on 8.1.
TEST(WindowDpiManifest, DeclaresPerMonitorAwareness) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const auto* data = static_cast<const char*>(LockResource(LoadResource(self, found)));
  ASSERT_NE(data, nullptr);
  const std::string manifest(data, SizeofResource(self, found));
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << manifest;
}

}  // namespace
}  // namespace deza::win32test
