// A small dialog layer over the Win32 dialog manager: a dialog object built
// from a resource template, run modally (or modeless, for tools and tests),
// with the object reachable from its window through DWLP_USER and every
// message offered to one virtual handler.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace deza::win32 {

// An owner-drawn control gets its WM_DRAWITEM back from the dialog under
// this number (WPARAM and LPARAM unchanged), so it can paint itself. A
// control that paints returns TRUE.
constexpr UINT WM_REFLECT_DRAWITEM = 0x2000 + WM_DRAWITEM;

// Where a window of `size` goes to be centred on `area`, kept inside
// `bounds` as far as it fits (its top-left corner wins).
POINT CentredOrigin(SIZE size, const RECT& area, const RECT& bounds);

// Centres `window` on `over`, or on the work area of the monitor the window
// is on when `over` is null, keeping it on that work area.
void CenterWindow(HWND window, HWND over);

class CDialogBase {
 public:
  // `instance` holds the template; null means the executable.
  explicit CDialogBase(UINT templateId, HINSTANCE instance = nullptr);
  virtual ~CDialogBase();
  CDialogBase(const CDialogBase&) = delete;
  CDialogBase& operator=(const CDialogBase&) = delete;

  // Runs the dialog modally and returns the value given to EndDialog, or -1
  // when the window could not be made. Without an owner the active window
  // of this thread (its top-level window) becomes the owner, as a box opened
  // from the main window belongs to it.
  INT_PTR DoModal(HWND owner = nullptr);

  // Makes the dialog as a modeless window; the caller pumps the messages.
  // EndDialog then destroys it. Returns false when the window was not made.
  bool CreateModeless(HWND owner = nullptr);

  // Ends the dialog with `result`: a modal loop returns it from DoModal, a
  // modeless window is destroyed and keeps it in Result().
  void EndDialog(INT_PTR result);

  HWND GetSafeHwnd() const { return m_hWnd; }
  HWND GetDlgItem(int id) const { return m_hWnd != nullptr ? ::GetDlgItem(m_hWnd, id) : nullptr; }
  std::wstring GetDlgItemText(int id) const;
  bool IsModal() const { return m_bModal; }
  INT_PTR Result() const { return m_nResult; }
  UINT TemplateId() const { return m_nTemplateId; }
  HINSTANCE Instance() const { return m_hInstance; }

  // The dialog object of a window made by this layer, else null.
  static CDialogBase* FromHandle(HWND hwnd);

 protected:
  // WM_INITDIALOG. Return TRUE to let the system give the first control
  // the focus. May end the dialog.
  virtual BOOL OnInitDialog() { return TRUE; }
  // IDOK and IDCANCEL commands (Enter, Escape, the caption's close button).
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // Every message of the dialog before the default handling. Return true
  // when it is handled; `result` is then the message's result (for
  // WM_CTLCOLOR* a brush, for WM_QUERYDRAGICON an icon).
  virtual bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);

  UINT m_nTemplateId;
  HINSTANCE m_hInstance;
  HWND m_hWnd = nullptr;
  bool m_bModal = false;
  INT_PTR m_nResult = 0;
};

}  // namespace deza::win32
