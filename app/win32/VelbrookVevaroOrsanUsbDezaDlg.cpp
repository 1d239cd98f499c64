#include "app/win32/VelbrookVevaroOrsanUsbDezaDlg.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "app/win32/AboutDlg.h"
#include "app/win32/Dpi.h"
#include "app/win32/HelpDialogs.h"
#include "app/win32/resource.h"
#include "window/Artwork.h"
#include "window/WindowLayout.h"

namespace deza::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows texts are UTF-16");

namespace {

const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

COLORREF Colour(const SRgb& rgb) { return RGB(rgb.r, rgb.g, rgb.b); }

int DefaultMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  return ::MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}

// Arial of the given cell height, as both label fonts are made.
HFONT CreateArial(int height) {
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FF_SWISS | DEFAULT_PITCH, L"Arial");
}

std::wstring AskSaveFile(HWND owner, const std::wstring& caption, const std::wstring& proposed) {
  std::wstring file = proposed;
  file.resize(std::max<std::size_t>(file.size() + 1, MAX_PATH * 4), L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = L"Zip archives (*.zip)\0*.zip\0";
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = caption.c_str();
  ofn.lpstrDefExt = L"zip";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!GetSaveFileNameW(&ofn)) return {};
  return std::wstring(file.c_str());
}

// The face numbers each skinned button shows: normal (also pressed and
// disabled) and under the pointer.
struct SButtonFaces {
  int id;
  UINT normal, hover;
};
constexpr SButtonFaces kButtonFaces[] = {{kIdCardSave, kBmpCardSave, kBmpCardSaveHover},
                                         {kIdEscSelect, kBmpSelect, kBmpSelectHover},
                                         {kIdEscSave, kBmpEscSave, kBmpEscSaveHover}};

// A closed list's height comes from its font; the height given is that of
// the closed box and its list together.
constexpr int kListHeight = 5;

// Windows ends the process once WM_ENDSESSION has been answered and treats a
// window that takes more than about 5 s as hung: the record being written
// gets 4 s to be acknowledged.
constexpr std::chrono::milliseconds kSessionEndWait{4000};

}  // namespace

UINT MessageBoxType(MessageIcon icon, MessageButtons buttons) {
  UINT type = buttons == MessageButtons::YesNo ? MB_YESNO : MB_OK;
  if (icon == MessageIcon::Error) type |= MB_ICONERROR;
  if (icon == MessageIcon::Exclamation) type |= MB_ICONEXCLAMATION;
  return type;
}

POINT MinimisedIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

CVelbrookVevaroOrsanUsbDezaDlg::CVelbrookVevaroOrsanUsbDezaDlg(SDlgOptions options, HINSTANCE instance)
    : CDialogBase(IDD_VELBROOKVEVAROORSANUSBDEZA_DIALOG, instance),
      m_messageBox(options.messageBox ? std::move(options.messageBox) : DefaultMessageBox),
      m_saveFile(options.saveFile ? std::move(options.saveFile) : AskSaveFile),
      m_hIcon(LoadIconW(Instance(), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_session(*this, std::move(options), [this] { m_wake.Wake(); }) {}

CVelbrookVevaroOrsanUsbDezaDlg::~CVelbrookVevaroOrsanUsbDezaDlg() {
  // A window still open (a test's modeless one) goes first, so that nothing
  // draws on it while the threads are stopped.
  if (GetSafeHwnd() != nullptr) DestroyWindow(GetSafeHwnd());
  Shutdown();
}

// ---- Start-up ---------------------------------------------------------------

void CVelbrookVevaroOrsanUsbDezaDlg::DoDataExchange() {
  m_btnCardSave.SubclassDlgItem(IDC_CARD_SAVE, GetSafeHwnd());
  m_btnEscSelect.SubclassDlgItem(IDC_ESC_SELECT, GetSafeHwnd());
  m_btnEscSave.SubclassDlgItem(IDC_ESC_SAVE, GetSafeHwnd());
}

BOOL CVelbrookVevaroOrsanUsbDezaDlg::OnInitDialog() {
  HWND hwnd = GetSafeHwnd();
  DoDataExchange();
  m_wake.Attach(hwnd);

  if (HMENU sys = GetSystemMenu(hwnd, FALSE); sys != nullptr) {
    wchar_t about[128] = {};
    if (LoadStringW(Instance(), IDS_ABOUTBOX, about, 128) > 0) {
      AppendMenuW(sys, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(sys, MF_STRING, IDM_ABOUTBOX, about);
    }
  }
  SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

  // The session fills the title, faces, labels, prompts, status text and both
  // lists once the controls are laid out.
  const std::optional<int> result = m_session.Start([this, hwnd] {
    KeepDialogLayoutOurOwn(hwnd);
    m_dpi = WindowDpi(hwnd);
    // The dialog manager made the dialog's font for the DPI the window was
    // made at.
    m_dialogFontDpi = m_dpi;
    MakeFonts();
    LayoutControls();
  });
  if (result) {
    EndDialog(*result);
    return FALSE;
  }
  // Sized now: the template alone would open at the screen's corner.
  CenterWindow(hwnd, nullptr);
  return TRUE;
}

void CVelbrookVevaroOrsanUsbDezaDlg::SizeClientArea(int width, int height) {
  HWND hwnd = GetSafeHwnd();
  // The frame and the menu bar measure what they measure (a menu bar may
  // even wrap to two lines on a narrow window): measure, resize, and
  // measure again until the client area is right.
  for (int attempt = 0; attempt < 3; ++attempt) {
    RECT client{}, window{};
    GetClientRect(hwnd, &client);
    GetWindowRect(hwnd, &window);
    const int clientW = client.right - client.left, clientH = client.bottom - client.top;
    if (clientW == width && clientH == height) return;
    const int frameW = (window.right - window.left) - clientW;
    const int frameH = (window.bottom - window.top) - clientH;
    SetWindowPos(hwnd, nullptr, 0, 0, width + frameW, height + frameH,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void CVelbrookVevaroOrsanUsbDezaDlg::MakeFonts() {
  m_fontLabel.Reset(CreateArial(ScalePx(kLabelFontCell, m_dpi)));
  m_fontList.Reset(CreateArial(ScalePx(kListFontCell, m_dpi)));
  m_fontStatus.Reset();
  if (m_dpi == m_dialogFontDpi) return;
  auto dialogFont = reinterpret_cast<HFONT>(SendMessageW(GetSafeHwnd(), WM_GETFONT, 0, 0));
  LOGFONTW lf{};
  if (dialogFont == nullptr || GetObjectW(dialogFont, sizeof lf, &lf) == 0) return;
  lf.lfHeight = MulDiv(lf.lfHeight, m_dpi, m_dialogFontDpi);
  lf.lfWidth = MulDiv(lf.lfWidth, m_dpi, m_dialogFontDpi);
  m_fontStatus.Reset(CreateFontIndirectW(&lf));
}

void CVelbrookVevaroOrsanUsbDezaDlg::LayoutControls() {
  HWND hwnd = GetSafeHwnd();
  // The controls take the fonts made for this DPI before anything repaints.
  auto font = [&](int id, HFONT f) { SendDlgItemMessageW(hwnd, id, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE); };
  for (int id : {IDC_VERSION_LABEL, IDC_CARD_STATUS, IDC_ESC_MODEL_NAME, IDC_ESC_STATUS}) font(id, m_fontLabel.Get());
  for (int id : {IDC_CARD_FIRMWARE, IDC_ESC_MODEL, IDC_ESC_FIRMWARE}) font(id, m_fontList.Get());
  font(IDC_STATUS_TEXT, m_fontStatus ? m_fontStatus.Get()
                                     : reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));

  const SIZE client{ScalePx(kClientWidth, m_dpi), ScalePx(kClientHeight, m_dpi)};
  if (UniqueBitmap background = LoadFaceForDpi(Instance(), kBmpBackground, m_dpi, client, true)) {
    // A pattern brush tiles from the client area's top-left corner; the
    // area has the picture's size, so exactly one copy shows. The brush of
    // the former scale goes before its picture.
    m_brBackground.Reset(CreatePatternBrush(background.Get()));
    m_bmpBackground = std::move(background);
    SizeClientArea(client.cx, client.cy);
  }
  for (const SControlPlace& p : kControlPlaces) {
    const bool list = p.id == IDC_CARD_FIRMWARE || p.id == IDC_ESC_MODEL || p.id == IDC_ESC_FIRMWARE;
    const SLayoutRect r = ScaleRect({p.rect.left, p.rect.top, p.rect.width, list ? kListHeight : p.rect.height}, m_dpi);
    MoveWindow(GetDlgItem(p.id), r.left, r.top, r.width, r.height, TRUE);
  }
  // The prompts and the status text are the window logic's first contents
  // (InitControls), with the lists.

  CxSkinButton* buttons[] = {&m_btnCardSave, &m_btnEscSelect, &m_btnEscSave};
  for (std::size_t i = 0; i < std::size(kButtonFaces); ++i) {
    const SButtonFaces& b = kButtonFaces[i];
    const SLayoutRect r = ScaleRect(ControlPlace(b.id), m_dpi);
    const SIZE size{r.width, r.height};
    auto face = [&](UINT id) { return LoadFaceForDpi(Instance(), static_cast<int>(id), m_dpi, size); };
    buttons[i]->ApplySkin(face(b.normal), face(b.normal), face(b.hover), face(b.normal));
  }
  // Faces shown already are those of the former scale.
  for (StatusBox box : {StatusBox::ProgramCard, StatusBox::EscModel, StatusBox::Esc}) {
    if (const int faceId = m_faceIds[BoxIndex(box)]; faceId != 0) SetFace(box, faceId);
  }
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnDpiChanged(int dpi, const RECT* suggested) {
  HWND hwnd = GetSafeHwnd();
  m_dpi = dpi;
  if (suggested != nullptr) {
    SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  MakeFonts();
  LayoutControls();
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// ---- Messages ---------------------------------------------------------------

bool CVelbrookVevaroOrsanUsbDezaDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (msg) {
    case CWindowWake::kWakeMessage:
      m_session.DrainHandOver();
      SyncShutdownBlock();
      result = 0;
      return true;
    case WM_COMMAND: {
      const bool handled = OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      SyncShutdownBlock();
      return handled;
    }
    case WM_QUERYENDSESSION:
      // Shutdown and log-off ask before they end the session: no while the
      // device is being written, with the reason on Windows' screen.
      SyncShutdownBlock();
      result = m_session.MayClose().mayClose ? TRUE : FALSE;
      return true;
    case WM_ENDSESSION:
      // The session ends all the same (the user forced it past the refusal):
      // Windows ends the process soon after this returns. The update stops
      // after its record, and the port is closed between records.
      if (wParam != FALSE) m_session.EndWithTheSystemSession(kSessionEndWait);
      result = 0;
      return true;
    case WM_SYSCOMMAND:
      return OnSysCommand(wParam);
    case WM_CLOSE:
      // The close button. The dialog manager turns an unhandled WM_CLOSE
      // into IDCANCEL, which Escape sends too; only the button says why the
      // window stays.
      if (m_session.ConfirmClose()) return false;
      result = 0;
      return true;
    case WM_DPICHANGED:
      OnDpiChanged(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      result = 0;
      return true;
    case WM_PAINT:
      return OnPaint();
    case WM_QUERYDRAGICON:
      result = reinterpret_cast<LRESULT>(m_hIcon);
      return true;
    case WM_CTLCOLORDLG:
      if (!m_brBackground) return false;
      result = reinterpret_cast<LRESULT>(m_brBackground.Get());
      return true;
    case WM_CTLCOLORSTATIC:
      result = reinterpret_cast<LRESULT>(OnCtlColorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
      return true;
    case WM_DESTROY:
      // The reason belongs to this window and goes with it.
      m_shutdownBlock.Sync(false);
      // From here the wake-ups reach the window thread through the event.
      m_wake.Attach(nullptr);
      // The boxes give their faces back; a copy of their own is theirs to drop.
      for (StatusBox box : {StatusBox::ProgramCard, StatusBox::EscModel, StatusBox::Esc}) {
        auto previous = reinterpret_cast<HBITMAP>(
            SendDlgItemMessageW(GetSafeHwnd(), static_cast<int>(box), STM_SETIMAGE, IMAGE_BITMAP, 0));
        if (previous != nullptr && previous != m_faces[BoxIndex(box)].Get()) DeleteObject(previous);
      }
      return false;
    default:
      return false;
  }
}

bool CVelbrookVevaroOrsanUsbDezaDlg::OnCommand(WORD id, WORD code, HWND control) {
  if (control == nullptr || code == BN_CLICKED) {
    switch (id) {
      case ID_FILE_EXIT: OnFileExit(); return true;
      case ID_HELP_ABOUT: OnHelpAbout(); return true;
      case ID_HELP_CONNECTIONCHECK: OnHelpConnectionCheck(); return true;
      case ID_HELP_UPDATEHISTORY: OnHelpUpdateHistory(); return true;
      case ID_HELP_BUGREPORT: OnHelpBugReport(); return true;
      case ID_DEVICE_ESC: OnDeviceEsc(); return true;
      case ID_DEVICE_PROGRAMCARD: OnDeviceProgramCard(); return true;
      case ID_DEVICE_FIXMODE: OnDeviceFixMode(); return true;
      case IDC_CARD_SAVE: OnCardSave(); return true;
      case IDC_ESC_SELECT: OnEscSelect(); return true;
      case IDC_ESC_SAVE: OnEscSave(); return true;
      default: break;
    }
  }
  if (control != nullptr && (id == IDC_CARD_FIRMWARE || id == IDC_ESC_MODEL || id == IDC_ESC_FIRMWARE)) {
    const std::size_t i = ListIndex(static_cast<ListBox>(id));
    if (code == CBN_EDITCHANGE) m_bTyped[i] = true;
    if (code == CBN_SELCHANGE) m_bTyped[i] = false;
  }
  return false;  // IDOK and IDCANCEL end the dialog by default
}

void CVelbrookVevaroOrsanUsbDezaDlg::SyncShutdownBlock() {
  m_shutdownBlock.Sync(GetSafeHwnd(), !m_session.MayClose().mayClose);
}

bool CVelbrookVevaroOrsanUsbDezaDlg::OnSysCommand(WPARAM command) {
  if ((command & 0xFFF0) != IDM_ABOUTBOX) return false;
  OnHelpAbout();
  return true;
}

bool CVelbrookVevaroOrsanUsbDezaDlg::OnPaint() {
  HWND hwnd = GetSafeHwnd();
  if (!IsIconic(hwnd)) return false;  // the dialog's own painting: the background
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  SendMessageW(hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT rc{};
  GetClientRect(hwnd, &rc);
  const POINT at = MinimisedIconOrigin(rc.right - rc.left, rc.bottom - rc.top, GetSystemMetrics(SM_CXICON),
                                       GetSystemMetrics(SM_CYICON));
  DrawIcon(dc, at.x, at.y, m_hIcon);
  EndPaint(hwnd, &ps);
  return true;
}

HBRUSH CVelbrookVevaroOrsanUsbDezaDlg::OnCtlColorStatic(HDC dc, HWND control) {
  SetBkMode(dc, TRANSPARENT);
  STextStyle style;
  switch (GetDlgCtrlID(control)) {
    case IDC_VERSION_LABEL: style = Window().LabelStyle(Label::Version); break;
    case IDC_STATUS_TEXT: style = CWindowLogic::StatusTextStyle(); break;
    case IDC_CARD_STATUS: style = Window().LabelStyle(Label::CardStatus); break;
    case IDC_ESC_MODEL_NAME: style = Window().LabelStyle(Label::EscModel); break;
    case IDC_ESC_STATUS: style = Window().LabelStyle(Label::EscStatus); break;
    default:
      // The boxes: the background image shows through.
      return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  }
  SetTextColor(dc, Colour(style.text));
  return static_cast<HBRUSH>(GetStockObject(style.whiteBackground ? WHITE_BRUSH : NULL_BRUSH));
}

// ---- Menu commands and buttons ----------------------------------------------

void CVelbrookVevaroOrsanUsbDezaDlg::OnFileExit() {
  if (m_session.ConfirmClose()) EndDialog(1);
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnOK() {
  if (m_session.MayClose().mayClose) CDialogBase::OnOK();
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnCancel() {
  if (m_session.MayClose().mayClose) CDialogBase::OnCancel();
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnHelpAbout() {
  CAboutDlg about(SAboutVersions{Window().DbVersion().m_strDbVersion}, Instance());
  about.DoModal(GetSafeHwnd());
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnHelpConnectionCheck() {
  // The dialog's own message loop goes on serving the window: the check runs
  // on the session's thread and its report comes through the hand-over.
  CConnectionCheckDlg check(
      [this](std::function<void(const SCheckReport&)> done) { return m_session.StartConnectionCheck(std::move(done)); },
      Instance());
  check.DoModal(GetSafeHwnd());
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnHelpUpdateHistory() {
  CHistoryDlg history(HistoryLines(m_session.RecentUpdates(kHistoryRowsShown)), Instance());
  history.DoModal(GetSafeHwnd());
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnHelpBugReport() {
  const std::u16string proposed = ProposedBugReportName();
  const std::wstring path = m_saveFile(GetSafeHwnd(), Wide(kBugReportCaption), Wide(proposed));
  if (path.empty()) return;
  const std::u16string where(path.begin(), path.end());
  // The session outlives the window's own calls: the outcome is shown
  // through this object, whose destructor waits for the session.
  m_session.StartBugReport(std::filesystem::path(path), [this, where](const std::u16string& error) {
    if (error.empty()) {
      MessageBox(BugReportSavedText(where), kBugReportCaption, MessageIcon::None, MessageButtons::Ok);
    } else {
      MessageBox(BugReportFailedText(error), kBugReportCaption, MessageIcon::Error, MessageButtons::Ok);
    }
  });
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceEsc() { Window().OnDeviceEsc(); }
void CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceProgramCard() { Window().OnDeviceProgramCard(); }
void CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceFixMode() { Window().OnDeviceFixMode(); }
void CVelbrookVevaroOrsanUsbDezaDlg::OnCardSave() { Window().OnCardSave(); }
void CVelbrookVevaroOrsanUsbDezaDlg::OnEscSelect() { Window().OnEscSelect(); }
void CVelbrookVevaroOrsanUsbDezaDlg::OnEscSave() { Window().OnEscSave(); }

// ---- The controls -----------------------------------------------------------

std::size_t CVelbrookVevaroOrsanUsbDezaDlg::ListIndex(ListBox list) {
  return static_cast<std::size_t>(static_cast<int>(list) - static_cast<int>(ListBox::CardFirmware));
}

std::size_t CVelbrookVevaroOrsanUsbDezaDlg::BoxIndex(StatusBox box) {
  return static_cast<std::size_t>(static_cast<int>(box) - static_cast<int>(StatusBox::ProgramCard));
}

void CVelbrookVevaroOrsanUsbDezaDlg::RepaintUnder(HWND control) {
  // A label drawn with the null brush would leave its old text behind:
  // the background, the box under it and then the label itself are redrawn.
  HWND hwnd = GetSafeHwnd();
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&r), 2);
  RedrawWindow(hwnd, &r, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void CVelbrookVevaroOrsanUsbDezaDlg::SetWindowTitle(const std::u16string& text) {
  if (GetSafeHwnd() != nullptr) SetWindowTextW(GetSafeHwnd(), W(text));
}

void CVelbrookVevaroOrsanUsbDezaDlg::SetFace(StatusBox box, int faceId) {
  HWND control = GetDlgItem(static_cast<int>(box));
  if (control == nullptr) return;
  const std::size_t i = BoxIndex(box);
  const SLayoutRect r = ScaleRect(ControlPlace(static_cast<int>(box)), m_dpi);
  HBITMAP face = LoadFaceForDpi(Instance(), faceId, m_dpi, {r.width, r.height}).Release();
  if (face == nullptr) return;
  // The control may show a copy of its own (common controls 6 copy a
  // 32-bit picture): a handle it gives back that is not ours is its copy.
  auto previous = reinterpret_cast<HBITMAP>(
      SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(face)));
  if (previous != nullptr && previous != m_faces[i].Get()) DeleteObject(previous);
  m_faces[i].Reset(face);
  m_faceIds[i] = faceId;
}

int CVelbrookVevaroOrsanUsbDezaDlg::FaceOf(StatusBox box) const { return m_faceIds[BoxIndex(box)]; }

void CVelbrookVevaroOrsanUsbDezaDlg::SetStatusText(const std::u16string& text) {
  HWND status = GetDlgItem(IDC_STATUS_TEXT);
  if (status == nullptr) return;
  SetWindowTextW(status, W(text));
  RepaintUnder(status);
}

MessageAnswer CVelbrookVevaroOrsanUsbDezaDlg::MessageBox(const std::u16string& text, const std::u16string& caption,
                                                         MessageIcon icon, MessageButtons buttons) {
  // Once the window is gone the box has no owner, but it is still shown:
  // shutdown waits for the worker that asks.
  const int got = m_messageBox(GetSafeHwnd(), Wide(text), Wide(caption), MessageBoxType(icon, buttons));
  if (buttons == MessageButtons::YesNo) return got == IDYES ? MessageAnswer::Yes : MessageAnswer::No;
  return MessageAnswer::Ok;
}

void CVelbrookVevaroOrsanUsbDezaDlg::SetLabelText(Label label, const std::u16string& text) {
  HWND control = GetDlgItem(static_cast<int>(label));
  if (control == nullptr) return;
  SetWindowTextW(control, W(text));
  RepaintUnder(control);
}

void CVelbrookVevaroOrsanUsbDezaDlg::ResetList(ListBox list) {
  HWND box = List(list);
  if (box == nullptr) return;
  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  SetWindowTextW(box, L"");
  m_bTyped[ListIndex(list)] = false;
}

void CVelbrookVevaroOrsanUsbDezaDlg::AddSorted(ListBox list, const std::u16string& text) {
  // The control's sorted style finds the place; the selection and the edit
  // text are left alone.
  if (HWND box = List(list); box != nullptr) SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(text)));
}

bool CVelbrookVevaroOrsanUsbDezaDlg::SelectExact(ListBox list, const std::u16string& text) {
  HWND box = List(list);
  if (box == nullptr) return false;
  // The control's exact search ignores letter case: each entry it finds is
  // compared once more, case and all, and the search goes on after it until
  // it comes round to the first it found.
  LRESULT first = CB_ERR;
  LRESULT from = -1;
  for (;;) {
    const LRESULT at = SendMessageW(box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(from), reinterpret_cast<LPARAM>(W(text)));
    if (at == CB_ERR || at == first) return false;
    if (first == CB_ERR) first = at;
    const LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(at), 0);
    if (length != CB_ERR) {
      std::vector<wchar_t> entry(static_cast<std::size_t>(length) + 1, L'\0');
      SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(entry.data()));
      if (std::u16string(reinterpret_cast<const char16_t*>(entry.data())) == text) {
        SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
        m_bTyped[ListIndex(list)] = false;
        return true;
      }
    }
    // The search wraps round; an entry before the first match cannot come
    // after it in sorted order, so this ends at the first match again.
    from = at;
  }
}

void CVelbrookVevaroOrsanUsbDezaDlg::ClearSelection(ListBox list, const std::u16string& editText) {
  HWND box = List(list);
  if (box == nullptr) return;
  SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  SetWindowTextW(box, W(editText));
  m_bTyped[ListIndex(list)] = false;
}

std::optional<std::u16string> CVelbrookVevaroOrsanUsbDezaDlg::SelectedText(ListBox list) const {
  HWND box = List(list);
  if (box == nullptr || m_bTyped[ListIndex(list)]) return std::nullopt;
  const LRESULT at = SendMessageW(box, CB_GETCURSEL, 0, 0);
  if (at == CB_ERR) return std::nullopt;
  const LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(at), 0);
  if (length == CB_ERR) return std::nullopt;
  std::vector<wchar_t> entry(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(entry.data()));
  return std::u16string(reinterpret_cast<const char16_t*>(entry.data()));
}

bool CVelbrookVevaroOrsanUsbDezaDlg::IsMenuChecked(MenuItem item) const {
  HMENU menu = GetSafeHwnd() != nullptr ? GetMenu(GetSafeHwnd()) : nullptr;
  if (menu == nullptr) return false;
  const UINT state = GetMenuState(menu, static_cast<UINT>(item), MF_BYCOMMAND);
  return state != static_cast<UINT>(-1) && (state & MF_CHECKED) != 0;
}

void CVelbrookVevaroOrsanUsbDezaDlg::SetMenuChecked(MenuItem item, bool checked) {
  HMENU menu = GetSafeHwnd() != nullptr ? GetMenu(GetSafeHwnd()) : nullptr;
  if (menu != nullptr) CheckMenuItem(menu, static_cast<UINT>(item), MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void CVelbrookVevaroOrsanUsbDezaDlg::SetMenuEnabled(MenuItem item, bool enabled) {
  HMENU menu = GetSafeHwnd() != nullptr ? GetMenu(GetSafeHwnd()) : nullptr;
  if (menu != nullptr) EnableMenuItem(menu, static_cast<UINT>(item), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

// ---- Shutdown ---------------------------------------------------------------

void CVelbrookVevaroOrsanUsbDezaDlg::PumpStep() {
  HANDLE wake = m_wake.WakeEvent();
  const DWORD got = MsgWaitForMultipleObjects(wake != nullptr ? 1 : 0, &wake, FALSE, 200, QS_ALLINPUT);
  if (got == WAIT_OBJECT_0 + (wake != nullptr ? 1 : 0)) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

void CVelbrookVevaroOrsanUsbDezaDlg::Shutdown() {
  // The wake-ups reach the window thread through the event now that the
  // window is gone.
  m_session.Shutdown([this] { PumpStep(); });
  for (auto& face : m_faces) face.Reset();
}

}  // namespace deza::win32
