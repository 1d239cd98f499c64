/*
 * Runs dialogs from resource templates and ties each window to its C++ object. DoModal and
 * CreateModeless pass the object as the creation parameter; DialogProc stores it in DWLP_USER on
 * WM_INITDIALOG, reads it back for later messages and unlinks it on WM_NCDESTROY. Dispatch offers
 * each message to OnMessage first, then handles init, the OK and Cancel clicks, and sends
 * WM_DRAWITEM back to its control.
 */
#include "app/win32/DialogBase.h"

#include <vector>

namespace deza::win32 {

namespace {

// Messages whose result a dialog procedure returns itself instead of
// through DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT msg) {
  // The dialog manager takes the procedure's own return value as these messages' result, such as
  // the brush for WM_CTLCOLORSTATIC.
  switch (msg) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Example: a 200 by 100 window over an area from 0,0 to 1000,800 lands at 400,350; a 1200 wide one
// in bounds 0 to 1000 gets x -200 on the right clamp, then 0.
POINT CentredOrigin(SIZE size, const RECT& area, const RECT& bounds) {
  LONG x = area.left + ((area.right - area.left) - size.cx) / 2;
  LONG y = area.top + ((area.bottom - area.top) - size.cy) / 2;
  if (x + size.cx > bounds.right) x = bounds.right - size.cx;
  if (y + size.cy > bounds.bottom) y = bounds.bottom - size.cy;
  if (x < bounds.left) x = bounds.left;
  if (y < bounds.top) y = bounds.top;
  return {x, y};
}

void CenterWindow(HWND window, HWND over) {
  RECT rect{};
  if (window == nullptr || !GetWindowRect(window, &rect)) return;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  // A box over an owner on another screen is kept to that screen's work area.
  if (!GetMonitorInfoW(MonitorFromWindow(over != nullptr ? over : window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    return;
  }
  RECT area = monitor.rcWork;
  // The owner's whole window rectangle, caption included, is what gets centred on.
  if (over != nullptr) GetWindowRect(over, &area);
  const POINT at =
      CentredOrigin({rect.right - rect.left, rect.bottom - rect.top}, area, monitor.rcWork);
  SetWindowPos(window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

CDialogBase::CDialogBase(UINT templateId, HINSTANCE instance)
    : m_nTemplateId(templateId), m_hInstance(instance != nullptr ? instance : GetModuleHandleW(nullptr)) {}

CDialogBase::~CDialogBase() {
  // A modeless window must not outlive the object its procedure points at.
  if (m_hWnd != nullptr && !m_bModal) DestroyWindow(m_hWnd);
}

INT_PTR CDialogBase::DoModal(HWND owner) {
  if (owner == nullptr) {
    HWND active = GetActiveWindow();
    if (active != nullptr) owner = GetAncestor(active, GA_ROOT);
  }
  // Set before the call, since EndDialog may run from OnInitDialog inside DialogBoxParamW and
  // picks its way by this flag.
  m_bModal = true;
  m_nResult = DialogBoxParamW(m_hInstance, MAKEINTRESOURCEW(m_nTemplateId), owner, &CDialogBase::DialogProc,
                              reinterpret_cast<LPARAM>(this));
  return m_nResult;
}

bool CDialogBase::CreateModeless(HWND owner) {
  m_bModal = false;
  HWND hwnd = CreateDialogParamW(m_hInstance, MAKEINTRESOURCEW(m_nTemplateId), owner, &CDialogBase::DialogProc,
                                 reinterpret_cast<LPARAM>(this));
  return hwnd != nullptr;
}

// Kept even with no window, so Result() still reports it.
void CDialogBase::EndDialog(INT_PTR result) {
  m_nResult = result;
  if (m_hWnd == nullptr) return;
  if (m_bModal) {
    ::EndDialog(m_hWnd, result);
  } else {
    DestroyWindow(m_hWnd);
  }
}

std::wstring CDialogBase::GetDlgItemText(int id) const {
  HWND item = GetDlgItem(id);
  if (item == nullptr) return {};
  const int length = GetWindowTextLengthW(item);
  // One slot more for the terminating null; the count actually copied sets the size, and nothing
  // copied gives an empty string.
  std::vector<wchar_t> buf(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(item, buf.data(), length + 1);
  return std::wstring(buf.data(), got > 0 ? static_cast<size_t>(got) : 0);
}

CDialogBase* CDialogBase::FromHandle(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  // DWLP_USER is free for any dialog, so the procedure is checked as well.
  if (reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC)) != &CDialogBase::DialogProc) return nullptr;
  return reinterpret_cast<CDialogBase*>(GetWindowLongPtrW(hwnd, DWLP_USER));
}

bool CDialogBase::OnMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

INT_PTR CALLBACK CDialogBase::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CDialogBase* self = nullptr;
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<CDialogBase*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    // Set before Dispatch so OnInitDialog can already reach its controls through GetDlgItem.
    self->m_hWnd = hwnd;
  } else {
    self = reinterpret_cast<CDialogBase*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  }
  // Messages before WM_INITDIALOG (WM_SETFONT, WM_NCCREATE) go to the
  // dialog manager's defaults.
  if (self == nullptr) return FALSE;
  const INT_PTR handled = self->Dispatch(msg, wParam, lParam);
  // WM_NCDESTROY is the window's last message; afterwards EndDialog and the destructor find no
  // window and do nothing.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    self->m_hWnd = nullptr;
  }
  return handled;
}

INT_PTR CDialogBase::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (OnMessage(msg, wParam, lParam, result)) {
    // Either the result itself, or TRUE with the result in DWLP_MSGRESULT, as
    // ReturnsResultDirectly decides.
    if (ReturnsResultDirectly(msg)) return static_cast<INT_PTR>(result);
    SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
  }
  switch (msg) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COMMAND:
      // Only commands from the keyboard, a menu or a button; a notification
      // such as BN_SETFOCUS carries its own code in the high word.
      if (HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == IDOK) {
          OnOK();
          return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
          OnCancel();
          return TRUE;
        }
      }
      return FALSE;
    case WM_DRAWITEM: {
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // Menus and items without a window have no control to reflect to and keep the default
      // handling.
      if (dis == nullptr || dis->CtlType == ODT_MENU || dis->hwndItem == nullptr) return FALSE;
      // A control answering 0 did not paint, so the message stays unhandled.
      if (SendMessageW(dis->hwndItem, WM_REFLECT_DRAWITEM, wParam, lParam) == 0) return FALSE;
      SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    default:
      // FALSE hands every other message to the dialog manager.
      return FALSE;
  }
}

}  // namespace deza::win32
