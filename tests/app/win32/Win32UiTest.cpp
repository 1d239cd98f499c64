// The Windows window's building blocks on real Win32 controls: the skinned
// button driven with mouse and keyboard messages (its face read back from
// what it paints), the About box opened modally from its template, and the
// window's resources as the executable carries them.
//
// Runs under wine with an X display; prints "N passed, N failed" and exits
// non-zero when a case fails.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/win32/AboutDlg.h"
#include "app/win32/DialogBase.h"
#include "app/win32/GdiHandles.h"
#include "app/win32/resource.h"
#include "app/win32/xSkinButton.h"
#include "tests/app/win32/Dib.h"
#include "tests/app/win32/Pump.h"
#include "tests/app/win32/Win32UiTestIds.h"

using namespace deza::win32;
using deza::win32test::Pump;
using deza::win32test::PumpUntil;
using deza::win32::test::Dib;

namespace {

// ---------------------------------------------------------------- harness

int g_failedChecks = 0;

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Only counts and reports; the case keeps running, so every later check still runs. main compares
// this counter before and after each case to decide whether the case passed.
void Fail(const char* file, int line, const std::string& what) {
  ++g_failedChecks;
  std::fprintf(stderr, "  %s:%d: %s\n", file, line, what.c_str());
}

// The do/while(0) wrapper makes the macro one statement, so it is safe after an unbraced if. #cond
// puts the expression's own text into the message.
#define CHECK(cond) \
  do {              \
    if (!(cond)) Fail(__FILE__, __LINE__, "CHECK(" #cond ")"); \
  } while (0)

// Each side is evaluated once into a local. On a mismatch both values are printed as long long, so
// enums and COLORREFs show as plain numbers: RGB(200,0,0) prints as 200 and RGB(0,0,200) as
// 13107200.
#define CHECK_EQ(a, b)                                                                             \
  do {                                                                                             \
    const auto va = (a);                                                                           \
    const auto vb = (b);                                                                           \
    if (!(va == vb)) Fail(__FILE__, __LINE__, std::string("CHECK_EQ(" #a ", " #b "): ") +          \
                                                  std::to_string(static_cast<long long>(va)) + " vs " + \
                                                  std::to_string(static_cast<long long>(vb)));     \
  } while (0)

// Both sides become wide strings, so literals, buffers and std::wstring can be mixed. The message
// goes through Narrow so non-ASCII texts print as UTF-8.
#define CHECK_TEXT(actual, expected)                                                             \
  do {                                                                                           \
    const std::wstring va = (actual);                                                            \
    const std::wstring vb = (expected);                                                          \
    if (va != vb) Fail(__FILE__, __LINE__, "text \"" + Narrow(va) + "\", wanted \"" + Narrow(vb) + "\""); \
  } while (0)

// main prints the name in the RUN and OK/FAIL lines around each call to body.
struct Case {
  const char* name;
  std::function<void()> body;
};

// The zeroed 512-character buffer gives an empty string when the call fails; longer texts are cut
// short.
std::wstring WindowText(HWND hwnd) {
  wchar_t buf[512] = {};
  GetWindowTextW(hwnd, buf, 512);
  return buf;
}

// ------------------------------------------------------------ pictures

UniqueBitmap SolidFace(COLORREF c, int w = 93, int h = 33) {
  // Every pixel gets the same value. The DIB pixel is laid out as 0x00RRGGBB while COLORREF keeps
  // red in the low byte, so the channels are moved: kNormal RGB(200,0,0) is stored as 0x00C80000.
  // The 93x33 default matches the size OnInitDialog gives the buttons, so one face covers the
  // whole client area.
  Dib dib(w, h);
  for (int i = 0; i < w * h; ++i) dib.bits[i] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
  return std::move(dib.bitmap);
}

// What the control paints now: it is asked to paint its client area into a
// memory device context, through its own paint path (WM_PRINTCLIENT, which
// an owner-drawn button turns into WM_DRAWITEM to the dialog).
Dib PaintedNow(HWND control) {
  // The capture size is the client area, so a 93x33 button gives a 93x33 Dib.
  RECT rc;
  GetClientRect(control, &rc);
  Dib dib(rc.right, rc.bottom);
  // Pixels the control does not paint keep this marker, so a partial paint can never read as one
  // of the faces.
  for (int i = 0; i < dib.width * dib.height; ++i) dib.bits[i] = 0x00123456;  // not any face
  // A null source makes the memory DC compatible with the screen.
  UniqueMemoryDc dc(nullptr);
  {
    // The inner scope ends the selection before the Dib is returned.
    SelectedObject sel(dc.Get(), dib.bitmap.Get());
    // PRF_CLIENT asks for the client area only, without the non-client frame.
    SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.Get()), PRF_CLIENT);
    // Finishes any batched GDI drawing before the caller reads the pixels through the bits
    // pointer.
    GdiFlush();
  }
  return dib;
}

// The same after the pending messages have been handled.
Dib Painted(HWND control) {
  // Pumping first lets queued invalidations, leave notices and posted requests change the button's
  // state, so the face reflects the state reached so far.
  Pump();
  return PaintedNow(control);
}

// For a 93x33 button this reads pixel (46,16), which lies inside the face whatever border the
// paint draws.
COLORREF PaintedMiddle(HWND control) {
  Dib d = Painted(control);
  return d.At(d.width / 2, d.height / 2);
}

// The pixels of a bitmap resource of this executable, as 32-bit top-down.
Dib ResourcePixels(UINT id) {
  // LoadBitmapW gives a device-dependent bitmap. Copying it into a Dib converts it to the 32-bit
  // top-down layout that Painted produces, so the two can be compared pixel by pixel.
  UniqueBitmap bmp(LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id)));
  BITMAP info{};
  GetObjectW(bmp.Get(), sizeof info, &info);
  Dib dib(info.bmWidth, info.bmHeight);
  UniqueMemoryDc src(nullptr), dst(nullptr);
  SelectedObject s(src.Get(), bmp.Get());
  SelectedObject d(dst.Get(), dib.bitmap.Get());
  BitBlt(dst.Get(), 0, 0, info.bmWidth, info.bmHeight, src.Get(), 0, 0, SRCCOPY);
  GdiFlush();
  return dib;
}

// A size mismatch fails before any pixel is read, so At is never called out of range.
bool SamePixels(const Dib& a, const Dib& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.At(x, y) != b.At(x, y)) return false;
  return true;
}

// Four distinct colours, so the centre pixel alone tells which face was painted.
const COLORREF kNormal = RGB(200, 0, 0);
const COLORREF kPressed = RGB(0, 0, 200);
const COLORREF kHover = RGB(255, 120, 120);
const COLORREF kDisabled = RGB(90, 90, 90);

// ----------------------------------------------------------- test dialog

class CSkinTestDlg : public CDialogBase {
 public:
  // Builds from the test template, whose controls carry the IDC_T_ identifiers.
  CSkinTestDlg() : CDialogBase(IDD_SKIN_TEST) {}

  // bare is bound but never skinned; real gets bitmaps from the executable's resources instead of
  // solid faces.
  CxSkinButton push, radio1, radio2, radio3, check, ownerDraw, bare, real;
  // Indexed by control id; OnMessage counts only ids below 1000, which keeps every index inside
  // the array.
  int clicks[1000] = {};
  // Stays true only if every SubclassDlgItem in OnInitDialog succeeded.
  bool bound = true;

 protected:
  // Binds, skins and places each control; all are 93x33, matching SolidFace's default size and the
  // artwork's size.
  BOOL OnInitDialog() override {
    const struct {
      CxSkinButton* b;
      int id;
      int x, y;
    } layout[] = {{&push, IDC_T_PUSH, 20, 20},       {&radio1, IDC_T_RADIO1, 20, 70},
                  {&radio2, IDC_T_RADIO2, 130, 70},  {&radio3, IDC_T_RADIO3, 240, 70},
                  {&check, IDC_T_CHECK, 20, 120},    {&ownerDraw, IDC_T_OWNERDRAW, 130, 120},
                  {&bare, IDC_T_BARE, 240, 120},     {&real, IDC_T_REAL, 20, 170}};
    for (const auto& l : layout) {
      // The call comes before && bound so that each control is still bound after an earlier
      // failure; the other order would short-circuit and skip the remaining controls.
      bound = l.b->SubclassDlgItem(l.id, GetSafeHwnd()) && bound;
      // Leaves bare with no faces, so it paints the fill, and leaves real for its artwork below.
      if (l.b != &bare && l.b != &real) {
        l.b->ApplySkin(SolidFace(kNormal), SolidFace(kPressed), SolidFace(kHover), SolidFace(kDisabled));
      }
      // Sizes each control to 93x33, the size of the solid faces and the artwork.
      MoveWindow(GetDlgItem(l.id), l.x, l.y, 93, 33, TRUE);
    }
    // Arguments follow the same order as the solid faces above: normal, pressed, hover, disabled.
    // Only the hover face differs here.
    real.ApplySkin(IDB_CARD_SAVE, IDB_CARD_SAVE, IDB_CARD_SAVE_HOVER, IDB_CARD_SAVE);
    return TRUE;
  }

  // Counts each BN_CLICKED per control id, so a case can measure clicks as a difference from a
  // value read beforehand.
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT&) override {
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) < 1000) ++clicks[LOWORD(wParam)];
    return false;  // the default handling still runs
  }
};

// Set by main before any case runs; the free helpers and the timer callbacks reach the dialog
// through it.
CSkinTestDlg* g_dlg = nullptr;

// The pointer is really moved (the hover tracking and the paint read the
// real cursor) and the window the pointer is over, or the window holding
// the capture, gets the move.
POINT Screen(HWND control, int x, int y) {
  // Turns a point in the control's client coordinates into screen coordinates, as SetCursorPos
  // needs.
  POINT p{x, y};
  ClientToScreen(control, &p);
  return p;
}

// The cast to short keeps negative coordinates, such as a point to the left of a button holding
// the capture, intact in the signed 16-bit halves of lParam.
LPARAM ClientLParam(HWND target, POINT screen) {
  ScreenToClient(target, &screen);
  return MAKELPARAM(static_cast<short>(screen.x), static_cast<short>(screen.y));
}

// Routes the message the way the system routes mouse input: the capture window gets everything,
// otherwise the window under the point does.
HWND MouseTarget(POINT screen) {
  HWND capture = GetCapture();
  return capture != nullptr ? capture : WindowFromPoint(screen);
}

// held adds MK_LBUTTON, as a drag with the button down reports. The pump afterwards handles
// whatever the move queued before the caller checks.
void MoveTo(POINT screen, bool held = false) {
  SetCursorPos(screen.x, screen.y);
  HWND target = MouseTarget(screen);
  SendMessageW(target, WM_MOUSEMOVE, held ? MK_LBUTTON : 0, ClientLParam(target, screen));
  Pump();
}

// msg lets a double click be sent in place of a press.
void Down(POINT screen, UINT msg = WM_LBUTTONDOWN) {
  SetCursorPos(screen.x, screen.y);
  HWND target = MouseTarget(screen);
  // MK_LBUTTON reports the left button as down during the press.
  SendMessageW(target, msg, MK_LBUTTON, ClientLParam(target, screen));
  Pump();
}

// wParam is 0 because no button is down after the release.
void Up(POINT screen) {
  SetCursorPos(screen.x, screen.y);
  HWND target = MouseTarget(screen);
  SendMessageW(target, WM_LBUTTONUP, 0, ClientLParam(target, screen));
  Pump();
}

// A place on the dialog away from every button.
POINT Off() { return Screen(g_dlg->GetSafeHwnd(), 380, 250); }

// Puts a button back to idle: pointer away, leave notice delivered,
// unchecked, enabled.
void Reset(CxSkinButton& b) {
  // The capture is released first, so the move below reaches the window under the pointer instead
  // of a button still holding the capture.
  if (GetCapture() != nullptr) ReleaseCapture();
  MoveTo(Off());
  // Waits, for up to 30 s by default, until the leave notice has cleared hover tracking, so the
  // next case starts from the normal face.
  PumpUntil([&] { return !b.HoverTracked(); });
  EnableWindow(b.GetSafeHwnd(), TRUE);
  // Clears the pushed highlight that a press in an earlier case may have left.
  SendMessageW(b.GetSafeHwnd(), BM_SETSTATE, FALSE, 0);
  Pump();
}

// ------------------------------------------------------------- the cases

void ClassifiesStyleBitsLikeTheBoundControl() {
  const struct {
    DWORD style;
    CxSkinButton::CheckStyle want;
  } table[] = {
      {BS_PUSHBUTTON, CxSkinButton::kPushButton},
      {BS_DEFPUSHBUTTON, CxSkinButton::kPushButton},
      {BS_CHECKBOX, CxSkinButton::kPushButton},  // 2: the low two bits are not both set
      {BS_AUTOCHECKBOX, CxSkinButton::kCheckBox},
      {BS_RADIOBUTTON, CxSkinButton::kPushButton},  // 4: bit 0 is clear
      {BS_AUTORADIOBUTTON, CxSkinButton::kRadioButton},
      {BS_OWNERDRAW, CxSkinButton::kCheckBox},  // 0xB has both low bits
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON, CxSkinButton::kRadioButton},
      {0x000F0000u | BS_PUSHBUTTON, CxSkinButton::kPushButton},  // only the low 16 bits count
  };
  // Each row is checked on its own, so one wrong classification does not hide the others.
  for (const auto& row : table) CHECK_EQ(CxSkinButton::ClassifyStyle(row.style), row.want);
}

void BindingMakesTheControlsOwnerDrawn() {
  CHECK(g_dlg->bound);
  const struct {
    CxSkinButton* b;
    CxSkinButton::CheckStyle want;
  } table[] = {{&g_dlg->push, CxSkinButton::kPushButton},
               {&g_dlg->radio1, CxSkinButton::kRadioButton},
               {&g_dlg->check, CxSkinButton::kCheckBox},
               {&g_dlg->ownerDraw, CxSkinButton::kCheckBox}};
  for (const auto& row : table) {
    CHECK_EQ(row.b->GetCheckStyle(), row.want);
    // The low four bits now read BS_OWNERDRAW (0xB) for every bound control, yet GetCheckStyle
    // still gives each its own kind, so the kind is kept from binding rather than read from the
    // current style.
    CHECK_EQ(GetWindowLongW(row.b->GetSafeHwnd(), GWL_STYLE) & 0xF, BS_OWNERDRAW);
  }
  // A second binding of the same object is refused.
  CHECK(!g_dlg->push.SubclassDlgItem(IDC_T_BARE, g_dlg->GetSafeHwnd()));
}

void HoverFaceWhileThePointerRestsOnTheIdleButton() {
  CxSkinButton& b = g_dlg->push;
  Reset(b);
  // Reads the face before any move, with the pointer parked away by Reset.
  CHECK_EQ(PaintedMiddle(b.GetSafeHwnd()), kNormal);
  CHECK(b.LastDrawnFace() == CxSkinButton::Face::Normal);
  // (40,15) lies inside the 93x33 button.
  MoveTo(Screen(b.GetSafeHwnd(), 40, 15));
  CHECK(b.HoverTracked());
  CHECK_EQ(PaintedMiddle(b.GetSafeHwnd()), kHover);
  CHECK(b.LastDrawnFace() == CxSkinButton::Face::Hover);
  // The platform's leave notice takes the hover face away.
  MoveTo(Off());
  // Leave notices arrive through the queue, so this waits instead of checking once.
  CHECK(PumpUntil([&] { return !b.HoverTracked(); }));
  CHECK_EQ(PaintedMiddle(b.GetSafeHwnd()), kNormal);
}

void PressAndReleaseOnTheButtonClicksOnce() {
  CxSkinButton& b = g_dlg->push;
  Reset(b);
  // (46,16) is the middle of the 93x33 button.
  const POINT on = Screen(b.GetSafeHwnd(), 46, 16);
  MoveTo(on);
  CHECK(b.HoverTracked());
  const int before = g_dlg->clicks[IDC_T_PUSH];
  Down(on);
  CHECK(b.MouseDown());
  CHECK(!b.HoverTracked());  // the leave notice is cancelled at the press
  CHECK(GetCapture() == b.GetSafeHwnd());
  CHECK_EQ(PaintedMiddle(b.GetSafeHwnd()), kPressed);
  // Released over the button: the normal face until the pointer moves
  // again. Releasing the capture makes the platform send a move of its own,
  // so the face is read before that move is delivered.
  SendMessageW(b.GetSafeHwnd(), WM_LBUTTONUP, 0, ClientLParam(b.GetSafeHwnd(), on));
  // Sent directly, not through Up, because Up pumps and would deliver the move that releasing the
  // capture queues.
  CHECK(!b.MouseDown());
  CHECK(!b.HoverTracked());
  CHECK(GetCapture() == nullptr);
  CHECK_EQ(g_dlg->clicks[IDC_T_PUSH] - before, 1);
  // Clears the button's pending update region before the direct print below.
  ValidateRect(b.GetSafeHwnd(), nullptr);
  {
    // A fixed 93x33 capture of the client area.
    Dib dib(93, 33);
    UniqueMemoryDc dc(nullptr);
    SelectedObject sel(dc.Get(), dib.bitmap.Get());
    SendMessageW(b.GetSafeHwnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.Get()), PRF_CLIENT);
    GdiFlush();
    CHECK_EQ(dib.At(46, 16), kNormal);
  }
  // A move one pixel over starts hover tracking again.
  MoveTo(Screen(b.GetSafeHwnd(), 47, 16));
  CHECK(b.HoverTracked());
  CHECK_EQ(PaintedMiddle(b.GetSafeHwnd()), kHover);
}

void HeldButtonFollowsThePointerAndReleaseOffItGivesNoClick() {
  CxSkinButton& b = g_dlg->push;
  Reset(b);
  HWND h = b.GetSafeHwnd();
  const POINT on = Screen(h, 46, 16);
  const int before = g_dlg->clicks[IDC_T_PUSH];
  MoveTo(on);
  Down(on);
  // BST_PUSHED in BM_GETSTATE is the pushed highlight the button keeps while it is held.
  CHECK_EQ(SendMessageW(h, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
  // With the capture held, the button still gets this move although the pointer is over the
  // dialog.
  MoveTo(Off(), true);
  CHECK_EQ(SendMessageW(h, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  CHECK_EQ(PaintedMiddle(h), kNormal);
  MoveTo(on, true);
  CHECK_EQ(SendMessageW(h, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
  CHECK_EQ(PaintedMiddle(h), kPressed);
  MoveTo(Off(), true);
  // The release goes to the capture window, which is the button, at a point outside it.
  Up(Off());
  // A release off the button adds no click.
  CHECK_EQ(g_dlg->clicks[IDC_T_PUSH] - before, 0);
  CHECK(!b.MouseDown());
  CHECK(GetCapture() == nullptr);
}

void PaintWhileHeldFollowsTheRealPointer() {
  // The pointer leaves the held button without a move reaching it: the next
  // paint finds it elsewhere and lets the pushed state go.
  CxSkinButton& b = g_dlg->push;
  Reset(b);
  HWND h = b.GetSafeHwnd();
  const POINT on = Screen(h, 46, 16);
  MoveTo(on);
  Down(on);
  CHECK_EQ(SendMessageW(h, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
  // The paint runs before the platform's move for the new pointer position
  // is handled, so only the paint can see it.
  const POINT off = Off();
  SetCursorPos(off.x, off.y);
  // PaintedNow, not Painted: pumping would deliver the move and hide the paint's own effect.
  PaintedNow(h);
  // The paint itself let the pushed state go.
  CHECK_EQ(SendMessageW(h, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  Pump();
  CHECK_EQ(PaintedMiddle(h), kNormal);
  // And back on the button.
  SetCursorPos(on.x, on.y);
  PaintedNow(h);
  CHECK_EQ(SendMessageW(h, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
  Pump();
  CHECK_EQ(PaintedMiddle(h), kPressed);
  // Ends the hold off the button, so no click is counted and the capture goes.
  MoveTo(off, true);
  Up(off);
}

void DoubleClickCountsAsTwoPresses() {
  CxSkinButton& b = g_dlg->push;
  Reset(b);
  const POINT on = Screen(b.GetSafeHwnd(), 46, 16);
  const int before = g_dlg->clicks[IDC_T_PUSH];
  MoveTo(on);
  Down(on);
  Up(on);
  // The second press arrives as a double-click message; the count of 2 below shows it is handled
  // as a press.
  Down(on, WM_LBUTTONDBLCLK);
  CHECK(b.MouseDown());
  CHECK_EQ(PaintedMiddle(b.GetSafeHwnd()), kPressed);
  Up(on);
  CHECK_EQ(g_dlg->clicks[IDC_T_PUSH] - before, 2);
}

void LosingTheFocusWhileHeldLetsTheCaptureGo() {
  CxSkinButton& b = g_dlg->push;
  Reset(b);
  const POINT on = Screen(b.GetSafeHwnd(), 46, 16);
  Down(on);
  CHECK(GetCapture() == b.GetSafeHwnd());
  // Sent directly; the focus is not moved anywhere.
  SendMessageW(b.GetSafeHwnd(), WM_KILLFOCUS, 0, 0);
  CHECK(!b.MouseDown());
  CHECK(GetCapture() == nullptr);
  // Parks the pointer and clears the state again for the next case.
  Reset(b);
}

void DisabledAndMissingFaces() {
  CxSkinButton& b = g_dlg->push;
  Reset(b);
  EnableWindow(b.GetSafeHwnd(), FALSE);
  // A disabled button paints its disabled face.
  CHECK_EQ(PaintedMiddle(b.GetSafeHwnd()), kDisabled);
  CHECK(b.LastDrawnFace() == CxSkinButton::Face::Disabled);
  EnableWindow(b.GetSafeHwnd(), TRUE);
  CHECK_EQ(PaintedMiddle(b.GetSafeHwnd()), kNormal);
  // A button never skinned paints the plain button colour.
  CHECK_EQ(PaintedMiddle(g_dlg->bare.GetSafeHwnd()), GetSysColor(COLOR_BTNFACE));
  CHECK(g_dlg->bare.LastDrawnFace() == CxSkinButton::Face::Fill);
}

void WindowArtworkFacesArePaintedUnchanged() {
  CxSkinButton& b = g_dlg->real;
  Reset(b);
  // Returns true when all four faces load.
  CHECK(b.ApplySkin(IDB_CARD_SAVE, IDB_CARD_SAVE, IDB_CARD_SAVE_HOVER, IDB_CARD_SAVE));
  const Dib normal = ResourcePixels(IDB_CARD_SAVE);
  const Dib hover = ResourcePixels(IDB_CARD_SAVE_HOVER);
  // The artwork is 93x33 like the button, so a painted client area can equal the bitmap exactly.
  CHECK_EQ(normal.width, 93);
  CHECK_EQ(normal.height, 33);
  CHECK(!SamePixels(normal, hover));
  CHECK(SamePixels(Painted(b.GetSafeHwnd()), normal));
  // (10,10) is on the button, so the hover face should be painted.
  MoveTo(Screen(b.GetSafeHwnd(), 10, 10));
  CHECK(SamePixels(Painted(b.GetSafeHwnd()), hover));
  Reset(b);
  // A face that is not in the resources is reported and stands as missing.
  CHECK(!b.ApplySkin(IDB_CARD_SAVE, 4242, IDB_CARD_SAVE_HOVER, IDB_CARD_SAVE));
  const POINT on = Screen(b.GetSafeHwnd(), 46, 16);
  // Pressing asks for the pressed face, which failed to load, so the button paints the plain fill
  // instead.
  Down(on);
  CHECK_EQ(PaintedMiddle(b.GetSafeHwnd()), GetSysColor(COLOR_BTNFACE));
  Up(on);
  // Restores all four faces for any later use of real.
  CHECK(b.ApplySkin(IDB_CARD_SAVE, IDB_CARD_SAVE, IDB_CARD_SAVE_HOVER, IDB_CARD_SAVE));
}

void CheckBoxTogglesOnClickAndSpace() {
  // The same steps run for a check box and for the control bound with BS_OWNERDRAW, which is
  // classified as a check box too.
  for (CxSkinButton* b : {&g_dlg->check, &g_dlg->ownerDraw}) {
    Reset(*b);
    HWND h = b->GetSafeHwnd();
    SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0);
    const POINT on = Screen(h, 46, 16);
    Down(on);
    Up(on);
    CHECK_EQ(SendMessageW(h, BM_GETCHECK, 0, 0), BST_CHECKED);
    MoveTo(Off());
    // Moving away first removes the hover face, so the centre shows the checked state.
    CHECK_EQ(PaintedMiddle(h), kPressed);  // checked shows the pressed face
    Down(on);
    Up(on);
    CHECK_EQ(SendMessageW(h, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // Released off the button: no change.
    Down(on);
    MoveTo(Off(), true);
    Up(Off());
    CHECK_EQ(SendMessageW(h, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // lParam 0x00390001 means a repeat count of 1 and scan code 0x39, the space bar; the check
    // toggles on the key down.
    SendMessageW(h, WM_KEYDOWN, VK_SPACE, 0x00390001);
    CHECK_EQ(SendMessageW(h, BM_GETCHECK, 0, 0), BST_CHECKED);
    // 0xC0390001 adds bits 30 and 31, previous state down and transition up, as a real key release
    // reports.
    SendMessageW(h, WM_KEYUP, VK_SPACE, static_cast<LPARAM>(0xC0390001u));
    Pump();
    SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0);
    // Unchecked in code, the button paints its normal face again.
    CHECK_EQ(PaintedMiddle(h), kNormal);
  }
}

void PushButtonStaysUncheckedAndRepaints() {
  CxSkinButton& b = g_dlg->push;
  Reset(b);
  HWND h = b.GetSafeHwnd();
  // Clears the update region, so GetUpdateRect below sees only what BM_SETCHECK asks for.
  ValidateRect(h, nullptr);
  SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
  CHECK_EQ(SendMessageW(h, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  CHECK(GetUpdateRect(h, nullptr, FALSE));  // a repaint is asked for
  CHECK_EQ(PaintedMiddle(h), kNormal);
  // The space bar has no check effect on it; the platform still clicks it.
  const int before = g_dlg->clicks[IDC_T_PUSH];
  // Gives the button the keyboard focus, as a user pressing space would have it.
  SetFocus(h);
  SendMessageW(h, WM_KEYDOWN, VK_SPACE, 0x00390001);
  SendMessageW(h, WM_KEYUP, VK_SPACE, static_cast<LPARAM>(0xC0390001u));
  Pump();
  CHECK_EQ(SendMessageW(h, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // Exactly one click comes from the key down and key up pair.
  CHECK_EQ(g_dlg->clicks[IDC_T_PUSH] - before, 1);
}

void RadioButtonClearsTheRestOfItsGroup() {
  CxSkinButton* group[] = {&g_dlg->radio1, &g_dlg->radio2, &g_dlg->radio3};
  for (CxSkinButton* b : group) Reset(*b);
  SendMessageW(g_dlg->check.GetSafeHwnd(), BM_SETCHECK, BST_CHECKED, 0);  // another group
  const POINT on1 = Screen(g_dlg->radio1.GetSafeHwnd(), 46, 16);
  Down(on1);
  Up(on1);
  CHECK(g_dlg->radio1.GetCheck());
  // Clicking a checked radio button keeps it checked.
  Down(on1);
  Up(on1);
  CHECK(g_dlg->radio1.GetCheck());
  // The uncheck requests are posted: the old choice goes when they arrive.
  SendMessageW(g_dlg->radio2.GetSafeHwnd(), BM_SETCHECK, BST_CHECKED, 0);
  CHECK(g_dlg->radio2.GetCheck());
  CHECK(g_dlg->radio1.GetCheck());
  Pump();
  CHECK(!g_dlg->radio1.GetCheck());
  CHECK(g_dlg->radio2.GetCheck());
  CHECK(!g_dlg->radio3.GetCheck());
  CHECK(g_dlg->check.GetCheck());
  MoveTo(Off());
  // Waits until radio1's hover from the clicks above has gone, so its centre shows the normal
  // face.
  CHECK(PumpUntil([] { return !g_dlg->radio1.HoverTracked(); }));
  // A checked radio button shows the pressed face.
  CHECK_EQ(PaintedMiddle(g_dlg->radio2.GetSafeHwnd()), kPressed);
  CHECK_EQ(PaintedMiddle(g_dlg->radio1.GetSafeHwnd()), kNormal);
  // Unchecking one leaves the others alone.
  SendMessageW(g_dlg->radio2.GetSafeHwnd(), BM_SETCHECK, BST_UNCHECKED, 0);
  Pump();
  for (CxSkinButton* b : group) CHECK(!b->GetCheck());
  SendMessageW(g_dlg->check.GetSafeHwnd(), BM_SETCHECK, BST_UNCHECKED, 0);
}

void DisabledRadioButtonCheckedInCodeStillClearsItsGroup() {
  // The group walk skips a disabled control, so it never comes back to the
  // button that started it.
  SendMessageW(g_dlg->radio1.GetSafeHwnd(), BM_SETCHECK, BST_CHECKED, 0);
  Pump();
  // Disabled before it is checked, so the group walk begins at a disabled button.
  EnableWindow(g_dlg->radio3.GetSafeHwnd(), FALSE);
  SendMessageW(g_dlg->radio3.GetSafeHwnd(), BM_SETCHECK, BST_CHECKED, 0);
  Pump();
  // The disabled button keeps its own check while radio1 is cleared.
  CHECK(g_dlg->radio3.GetCheck());
  CHECK(!g_dlg->radio1.GetCheck());
  EnableWindow(g_dlg->radio3.GetSafeHwnd(), TRUE);
  SendMessageW(g_dlg->radio3.GetSafeHwnd(), BM_SETCHECK, BST_UNCHECKED, 0);
  Pump();
}

// ------------------------------------------------------------ About box

struct AboutSeen {
  // Filled by ReadAboutBox while the box is open and checked after DoModal returns.
  bool found = false;
  std::wstring title, name, caption, dbVersion, ok;
  bool hasIcon = false;
  HWND owner = nullptr;
  bool nameNoPrefix = false, captionRight = false;
};
// Reset by RunAbout before each opening, so findings from an earlier run cannot pass a later case.
AboutSeen g_about;

// Reads the open About box and presses its OK button; runs from a timer
// inside the modal loop.
void CALLBACK ReadAboutBox(HWND, UINT, UINT_PTR timer, DWORD) {
  // While the modal box is shown it is the active window.
  HWND box = GetActiveWindow();
  wchar_t cls[64] = {};
  // The test dialog is also of the dialog class #32770, so IDC_DB_VERSION is what tells the About
  // box apart.
  if (box == nullptr || GetClassNameW(box, cls, 64) == 0 || std::wcscmp(cls, L"#32770") != 0 ||
      GetDlgItem(box, IDC_DB_VERSION) == nullptr) {
    return;  // not shown yet: try on the next tick
  }
  // Stopped before reading, so the timer does not fire again while the box closes.
  KillTimer(nullptr, timer);
  g_about.found = true;
  g_about.title = WindowText(box);
  g_about.dbVersion = WindowText(GetDlgItem(box, IDC_DB_VERSION));
  g_about.ok = WindowText(GetDlgItem(box, IDOK));
  g_about.owner = GetWindow(box, GW_OWNER);
  // Several statics share IDC_STATIC, so each is told apart by its style: the icon, the
  // right-aligned caption and the rest taken as the name.
  for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (GetDlgCtrlID(c) != IDC_STATIC) continue;
    const LONG style = GetWindowLongW(c, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON) {
      g_about.hasIcon = SendMessageW(c, STM_GETICON, 0, 0) != 0;
    } else if ((style & SS_TYPEMASK) == SS_RIGHT) {
      g_about.caption = WindowText(c);
      g_about.captionRight = true;
    } else {
      g_about.name = WindowText(c);
      g_about.nameNoPrefix = (style & SS_NOPREFIX) != 0;
    }
  }
  // Clicking OK ends the modal loop, so DoModal returns IDOK.
  SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
}

// The thread timer has no window; its callback runs when the modal loop inside DoModal dispatches
// the timer message.
INT_PTR RunAbout(const std::u16string& dbVersion, HWND owner) {
  g_about = AboutSeen{};
  // The box is opened without an owner, so it takes this active window as its owner.
  if (owner != nullptr) SetActiveWindow(owner);
  CAboutDlg about(SAboutVersions{dbVersion});
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, &ReadAboutBox);
  const INT_PTR result = about.DoModal();
  // Also covers a box the callback never matched.
  KillTimer(nullptr, timer);
  return result;
}

void AboutBoxShowsItsTextsAndTheDatabaseVersion() {
  // A version with non-ASCII characters checks that the text reaches the control unchanged.
  const INT_PTR result = RunAbout(u"2.17 (2024-03-01) \u6570\u636e", g_dlg->GetSafeHwnd());
  CHECK(g_about.found);
  CHECK_EQ(result, IDOK);
  CHECK_TEXT(g_about.title, L"\u5173\u4e8e VelbrookVevaroOrsanUsbDeza");
  CHECK_TEXT(g_about.name, L"Velbrook Vevaro ORSAN USB Deza\uFF0C\u7248\u672c 1.0");
  CHECK(g_about.nameNoPrefix);
  CHECK_TEXT(g_about.caption, L"Database :");
  CHECK(g_about.captionRight);
  CHECK_TEXT(g_about.dbVersion, L"2.17 (2024-03-01) \u6570\u636e");
  CHECK_TEXT(g_about.ok, L"OK");
  CHECK(g_about.hasIcon);
  // Opened without an owner of its own, it belongs to the active window.
  CHECK(g_about.owner == g_dlg->GetSafeHwnd());
}

void AboutBoxWithoutDatabaseVersionLeavesItEmptyAndOpensAgain() {
  // Opened twice, so a second opening after the first has closed is covered as well.
  for (int i = 0; i < 2; ++i) {
    const INT_PTR result = RunAbout(u"", g_dlg->GetSafeHwnd());
    CHECK(g_about.found);
    CHECK_EQ(result, IDOK);
    CHECK_TEXT(g_about.dbVersion, L"");
    CHECK_TEXT(g_about.caption, L"Database :");
  }
}

// ----------------------------------------------------------- resources

class CMainTemplate : public CDialogBase {
 public:
  // Only the main window's template, so the checks see the resources as the executable carries
  // them, with nothing changed at run time.
  CMainTemplate() : CDialogBase(IDD_VELBROOKVEVAROORSANUSBDEZA_DIALOG) {}
};

// The zeroed buffer gives an empty string for an item that is not found.
std::wstring MenuText(HMENU menu, UINT item, UINT flag) {
  wchar_t buf[128] = {};
  GetMenuStringW(menu, item, buf, 128, flag);
  return buf;
}

void MainTemplateHasTheControlsInOrderWithTheirKinds() {
  // The template must create as a modeless window for the checks below.
  CMainTemplate main;
  CHECK(main.CreateModeless());
  HWND h = main.GetSafeHwnd();
  const LONG style = GetWindowLongW(h, GWL_STYLE);
  CHECK((style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME)) ==
        (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME));
  CHECK((style & (WS_MAXIMIZEBOX | WS_THICKFRAME)) == 0);
  CHECK((GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0);
  // The template gives the window no title.
  CHECK_TEXT(WindowText(h), L"");

  // Children are walked in z-order, which follows the order of the template. A null text means the
  // text is not checked; for statics it marks a bitmap static.
  const struct {
    int id;
    const wchar_t* cls;
    const wchar_t* text;
  } order[] = {{IDC_CARD_BOX, L"Static", nullptr},          {IDC_ESC_MODEL_BOX, L"Static", nullptr},
               {IDC_ESC_BOX, L"Static", nullptr},           {IDC_VERSION_LABEL, L"Static", L"V3.3"},
               {IDC_CARD_STATUS, L"Static", L"Disconnected"}, {IDC_ESC_MODEL_NAME, L"Static", L"None Selected"},
               {IDC_ESC_STATUS, L"Static", L"Disconnected"},  {IDC_CARD_FIRMWARE, L"ComboBox", nullptr},
               {IDC_ESC_MODEL, L"ComboBox", nullptr},       {IDC_ESC_FIRMWARE, L"ComboBox", nullptr},
               {IDC_CARD_SAVE, L"Button", L""},             {IDC_ESC_SELECT, L"Button", L""},
               {IDC_ESC_SAVE, L"Button", L""},
               {IDC_STATUS_TEXT, L"Static", L"Please select a device from the menu"}};
  HWND c = GetWindow(h, GW_CHILD);
  for (const auto& want : order) {
    CHECK(c != nullptr);
    // Stops the walk at a missing child; the failed check above already reports it.
    if (c == nullptr) break;
    CHECK_EQ(GetDlgCtrlID(c), want.id);
    wchar_t cls[64] = {};
    GetClassNameW(c, cls, 64);
    CHECK_TEXT(cls, want.cls);
    if (want.text != nullptr) CHECK_TEXT(WindowText(c), want.text);
    const LONG s = GetWindowLongW(c, GWL_STYLE);
    if (std::wcscmp(want.cls, L"ComboBox") == 0) {
      // The low two bits hold the combo kind: simple, drop-down or drop-down list.
      CHECK_EQ(s & 3, CBS_DROPDOWN);
      CHECK((s & CBS_SORT) != 0);
      // The scroll bar belongs to the drop-down list, which shows it once
      // the entries overflow the list.
      for (int i = 0; i < 40; ++i) {
        const std::wstring entry = L"entry " + std::to_wstring(100 + i);
        SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
      }
      SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
      Pump();
      COMBOBOXINFO cbi{};
      cbi.cbSize = sizeof cbi;
      CHECK(GetComboBoxInfo(c, &cbi));
      CHECK((GetWindowLongW(cbi.hwndList, GWL_STYLE) & WS_VSCROLL) != 0);
      CHECK(cbi.hwndItem != nullptr);  // an edit field: the user can type
      SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
      // Emptied so the sort check below starts from an empty list.
      SendMessageW(c, CB_RESETCONTENT, 0, 0);
      Pump();
    } else if (std::wcscmp(want.cls, L"Button") == 0) {
      CHECK_EQ(s & 0xF, BS_PUSHBUTTON);  // made owner-drawn when bound
    } else if (want.text == nullptr) {
      // Bitmap statics must hold an image.
      CHECK_EQ(s & SS_TYPEMASK, SS_BITMAP);
      CHECK(SendMessageW(c, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0);
    } else if (want.id == IDC_STATUS_TEXT) {
      CHECK_EQ(s & SS_TYPEMASK, SS_LEFT);
    } else {
      CHECK_EQ(s & SS_TYPEMASK, SS_CENTER);
    }
    c = GetWindow(c, GW_HWNDNEXT);
  }
  // No controls follow the last expected one.
  CHECK(c == nullptr);

  // The combo boxes keep their entries sorted whatever the order of adding.
  HWND combo = GetDlgItem(h, IDC_ESC_MODEL);
  for (const wchar_t* s : {L"ORSAN 60A", L"ORSAN 120A", L"Brushed 40A"})
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // Characters are compared in order: "ORSAN 120A" comes before "ORSAN 60A" because '1' sorts
  // before '6', although it was added after it.
  const wchar_t* sorted[] = {L"Brushed 40A", L"ORSAN 120A", L"ORSAN 60A"};
  for (int i = 0; i < 3; ++i) {
    wchar_t buf[64] = {};
    SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
    CHECK_TEXT(buf, sorted[i]);
  }

  HMENU menu = GetMenu(h);
  CHECK(menu != nullptr);
  CHECK_EQ(GetMenuItemCount(menu), 3);
  CHECK_TEXT(MenuText(menu, 0, MF_BYPOSITION), L"File");
  CHECK_TEXT(MenuText(menu, 1, MF_BYPOSITION), L"Device");
  CHECK_TEXT(MenuText(menu, 2, MF_BYPOSITION), L"Help");
  // Each row gives the popup index, the position, the command id and the text. Positions 2 in
  // Device and 3 in Help are left out: they are the separators checked below.
  const struct {
    int popup, pos;
    UINT id;
    const wchar_t* text;
  } items[] = {{0, 0, 32771, L"Exit"},         {1, 0, 32772, L"ESC"},  {1, 1, 32773, L"Program Card"},
               {1, 3, 32774, L"Fix Mode"},     {2, 0, 32776, L"Connection check..."},
               {2, 1, 32777, L"Update history..."}, {2, 2, 32778, L"Save bug report..."},
               {2, 4, 32775, L"About"}};
  for (const auto& it : items) {
    HMENU sub = GetSubMenu(menu, it.popup);
    CHECK_EQ(GetMenuItemID(sub, it.pos), it.id);
    CHECK_TEXT(MenuText(sub, it.id, MF_BYCOMMAND), it.text);
    // No menu item starts checked.
    CHECK_EQ(GetMenuState(sub, it.id, MF_BYCOMMAND) & MF_CHECKED, 0u);
  }
  CHECK_EQ(GetMenuItemCount(GetSubMenu(menu, 1)), 4);
  CHECK((GetMenuState(GetSubMenu(menu, 1), 2, MF_BYPOSITION) & MF_SEPARATOR) != 0);
  CHECK_EQ(GetMenuItemCount(GetSubMenu(menu, 2)), 5);
  CHECK((GetMenuState(GetSubMenu(menu, 2), 3, MF_BYPOSITION) & MF_SEPARATOR) != 0);
  // Ending a modeless dialog destroys its window, which the next check shows by the cleared
  // handle.
  main.EndDialog(0);
  CHECK(main.GetSafeHwnd() == nullptr);
}

void ArtworkStringAndIconResources() {
  wchar_t buf[128] = {};
  LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, buf, 128);
  CHECK_TEXT(buf, L"\u5173\u4e8e VelbrookVevaroOrsanUsbDeza(&A)...");

  // Each row gives the resource id, width, height and bit depth. LR_CREATEDIBSECTION keeps the
  // stored depth, so 24-bit artwork reads back as 24 rather than the screen's depth.
  const struct {
    UINT id;
    int w, h, bits;
  } bitmaps[] = {{130, 600, 505, 32}, {131, 143, 33, 32}, {132, 143, 33, 24}, {133, 93, 33, 32},
                 {134, 93, 33, 32},   {135, 93, 33, 32},  {136, 93, 33, 32},  {137, 143, 33, 32},
                 {138, 143, 33, 32},  {139, 143, 33, 32}, {140, 143, 33, 32}, {141, 93, 33, 32},
                 {142, 93, 33, 32}};
  for (const auto& b : bitmaps) {
    UniqueBitmap bmp(static_cast<HBITMAP>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(b.id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
    CHECK(bmp);
    DIBSECTION ds{};
    // GetObjectW fills a whole DIBSECTION only for a DIB section, so the size returned also
    // confirms what kind of bitmap was loaded.
    CHECK(GetObjectW(bmp.Get(), sizeof ds, &ds) == sizeof ds);
    CHECK_EQ(ds.dsBm.bmWidth, b.w);
    CHECK_EQ(ds.dsBm.bmHeight, b.h);
    CHECK_EQ(ds.dsBmih.biBitCount, b.bits);
  }
  // Two faces of a kind differ (the hover face is lighter).
  CHECK(!SamePixels(ResourcePixels(IDB_ESC_SAVE), ResourcePixels(IDB_ESC_SAVE_HOVER)));
  CHECK(!SamePixels(ResourcePixels(IDB_CARD_GREY), ResourcePixels(IDB_CARD_YELLOW)));

  // Each size is requested on its own; the icon's colour bitmap must match the size asked for.
  for (int size : {16, 32, 48}) {
    HICON icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, size, size, 0));
    CHECK(icon != nullptr);
    if (icon == nullptr) continue;
    ICONINFO ii{};
    CHECK(GetIconInfo(icon, &ii));
    BITMAP bm{};
    GetObjectW(ii.hbmColor, sizeof bm, &bm);
    CHECK_EQ(bm.bmWidth, size);
    CHECK_EQ(bm.bmHeight, size);
    // GetIconInfo makes copies of both bitmaps, which the caller deletes.
    if (ii.hbmColor != nullptr) DeleteObject(ii.hbmColor);
    if (ii.hbmMask != nullptr) DeleteObject(ii.hbmMask);
    DestroyIcon(icon);
  }
}

// A case that hangs fails the whole run instead of stopping it forever.
DWORD WINAPI Watchdog(LPVOID) {
  // Started once by main, so the 120 s count the whole run, not each case. The process then ends
  // with exit code 3.
  Sleep(120000);
  std::fprintf(stderr, "a case hung for 120 s\n");
  std::fflush(stderr);
  ExitProcess(3);
}

}  // namespace

// Exit codes: 0 when all cases pass, 1 when any fails, 2 when the dialog cannot be made, and 3
// from the watchdog.
int main() {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  // Coordinates are not scaled, so points such as (46,16) hit the same pixels the checks read.
  SetProcessDPIAware();
  CreateThread(nullptr, 0, &Watchdog, nullptr, 0, nullptr);

  CSkinTestDlg dlg;
  g_dlg = &dlg;
  if (!dlg.CreateModeless()) {
    std::fprintf(stderr, "the test dialog could not be made\n");
    return 2;
  }
  // 480x320 is large enough that Off's point (380,250) falls on the dialog, away from every
  // button.
  SetWindowPos(dlg.GetSafeHwnd(), HWND_TOP, 60, 60, 480, 320, SWP_SHOWWINDOW);
  // The foreground window takes part in hover tracking and activation, which the mouse and About
  // cases rely on.
  SetForegroundWindow(dlg.GetSafeHwnd());
  PumpUntil([] { return IsWindowVisible(g_dlg->GetSafeHwnd()) != FALSE; });

  // The cases share the dialog's buttons and run in this order; each one that drives a button
  // resets it first.
  const Case cases[] = {
      {"ClassifiesStyleBitsLikeTheBoundControl", ClassifiesStyleBitsLikeTheBoundControl},
      {"BindingMakesTheControlsOwnerDrawn", BindingMakesTheControlsOwnerDrawn},
      {"HoverFaceWhileThePointerRestsOnTheIdleButton", HoverFaceWhileThePointerRestsOnTheIdleButton},
      {"PressAndReleaseOnTheButtonClicksOnce", PressAndReleaseOnTheButtonClicksOnce},
      {"HeldButtonFollowsThePointerAndReleaseOffItGivesNoClick", HeldButtonFollowsThePointerAndReleaseOffItGivesNoClick},
      {"PaintWhileHeldFollowsTheRealPointer", PaintWhileHeldFollowsTheRealPointer},
      {"DoubleClickCountsAsTwoPresses", DoubleClickCountsAsTwoPresses},
      {"LosingTheFocusWhileHeldLetsTheCaptureGo", LosingTheFocusWhileHeldLetsTheCaptureGo},
      {"DisabledAndMissingFaces", DisabledAndMissingFaces},
      {"WindowArtworkFacesArePaintedUnchanged", WindowArtworkFacesArePaintedUnchanged},
      {"CheckBoxTogglesOnClickAndSpace", CheckBoxTogglesOnClickAndSpace},
      {"PushButtonStaysUncheckedAndRepaints", PushButtonStaysUncheckedAndRepaints},
      {"RadioButtonClearsTheRestOfItsGroup", RadioButtonClearsTheRestOfItsGroup},
      {"DisabledRadioButtonCheckedInCodeStillClearsItsGroup", DisabledRadioButtonCheckedInCodeStillClearsItsGroup},
      {"AboutBoxShowsItsTextsAndTheDatabaseVersion", AboutBoxShowsItsTextsAndTheDatabaseVersion},
      {"AboutBoxWithoutDatabaseVersionLeavesItEmptyAndOpensAgain", AboutBoxWithoutDatabaseVersionLeavesItEmptyAndOpensAgain},
      {"MainTemplateHasTheControlsInOrderWithTheirKinds", MainTemplateHasTheControlsInOrderWithTheirKinds},
      {"ArtworkStringAndIconResources", ArtworkStringAndIconResources},
  };
  int passed = 0, failed = 0;
  for (const Case& c : cases) {
    // A case fails when any of its checks raised the shared counter; a failure does not stop the
    // cases after it.
    const int before = g_failedChecks;
    std::fprintf(stderr, "[ RUN  ] %s\n", c.name);
    c.body();
    const bool ok = g_failedChecks == before;
    std::fprintf(stderr, "[ %s ] %s\n", ok ? " OK " : "FAIL", c.name);
    (ok ? passed : failed)++;
  }
  // Ends the dialog; the pump then handles the messages its destruction queues.
  dlg.EndDialog(0);
  Pump();
  std::fprintf(stderr, "%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
