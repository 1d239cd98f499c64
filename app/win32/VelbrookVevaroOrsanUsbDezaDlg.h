// The main window on Win32: dialog template 102 with three rows of status
// box, list and skinned button (Program Card firmware, ESC model, ESC
// firmware), the status text and the Device menu. Its window session owns
// the product database, the device link with its monitor thread, the update
// worker and the window logic; the dialog forwards its menu and button
// commands to the logic and carries out on its controls what the logic
// decides.
#pragma once

#include "app/win32/DialogBase.h"
// The core names its message-box call MessageBox; the platform's macro of
// that name would rename it here only.
#undef MessageBox

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "app/win32/GdiHandles.h"
#include "app/win32/ShutdownBlock.h"
#include "app/win32/WindowWake.h"
#include "app/win32/xSkinButton.h"
#include "window/WindowControls.h"
#include "window/WindowLogic.h"
#include "window/WindowSession.h"

namespace deza::win32 {

// Shows a message box owned by `owner` on the window thread, with
// MessageBoxW's arguments and result (IDOK, IDYES, IDNO).
using MessageBoxHook = std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption,
                                         UINT type)>;

// Asks where to save a file, proposing the name `proposed`; empty when
// cancelled.
using SaveFileHook = std::function<std::wstring(HWND owner, const std::wstring& caption, const std::wstring& proposed)>;

// The session's options (a fixed port is named like "COM5"), and how the
// boxes are shown.
struct SDlgOptions : SSessionOptions {
  // MessageBoxW when empty.
  MessageBoxHook messageBox;
  // GetSaveFileNameW when empty.
  SaveFileHook saveFile;
};

// The message-box type of the platform for a box of the core.
UINT MessageBoxType(MessageIcon icon, MessageButtons buttons);

// Where the minimised window draws its icon: the client size less the icon
// size, plus one, halved with truncation toward zero.
POINT MinimisedIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

class CVelbrookVevaroOrsanUsbDezaDlg : public CDialogBase, public IWindowControls {
 public:
  explicit CVelbrookVevaroOrsanUsbDezaDlg(SDlgOptions options = {}, HINSTANCE instance = nullptr);
  ~CVelbrookVevaroOrsanUsbDezaDlg() override;  // Shutdown

  // The session's shutdown, the window thread serving a running update's
  // calls and boxes meanwhile. Runs once, after the window has gone; the
  // destructor calls it too.
  void Shutdown();

  // Menu and button handlers. File > Exit ends the window unless an update
  // writes the device, which the user is told in a box.
  void OnFileExit();
  void OnHelpAbout();
  // Help: the connection check and the history in their dialogs; the bug
  // report written where the user chooses, its outcome in a box.
  void OnHelpConnectionCheck();
  void OnHelpUpdateHistory();
  void OnHelpBugReport();
  void OnDeviceEsc();
  void OnDeviceProgramCard();
  void OnDeviceFixMode();
  void OnCardSave();
  void OnEscSelect();
  void OnEscSave();

  // IWindowControls: the controls, on the window thread. Once the window is
  // gone they do nothing.
  void SetWindowTitle(const std::u16string& text) override;
  void SetFace(StatusBox box, int faceId) override;
  void SetLabelText(Label label, const std::u16string& text) override;
  void SetStatusText(const std::u16string& text) override;
  MessageAnswer MessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon,
                           MessageButtons buttons) override;
  void ResetList(ListBox list) override;
  void AddSorted(ListBox list, const std::u16string& text) override;
  bool SelectExact(ListBox list, const std::u16string& text) override;
  void ClearSelection(ListBox list, const std::u16string& editText) override;
  std::optional<std::u16string> SelectedText(ListBox list) const override;
  bool IsMenuChecked(MenuItem item) const override;
  void SetMenuChecked(MenuItem item, bool checked) override;
  void SetMenuEnabled(MenuItem item, bool enabled) override;

  CWindowSession& Session() { return m_session; }
  CDezaLink& Link() { return m_session.Link(); }
  CFirmwareUpdater& Updater() { return m_session.Updater(); }
  CWindowLogic& Window() { return m_session.Window(); }
  // The face each box shows, by bitmap number (0 before the first).
  int FaceOf(StatusBox box) const;
  HICON Icon() const { return m_hIcon; }
  // Whether shutdown and log-off are held up with their reason.
  bool BlocksShutdown() const { return m_shutdownBlock.Blocking(); }

 protected:
  BOOL OnInitDialog() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  // Enter and Escape (IDOK, IDCANCEL) end the window unless an update writes
  // the device; then they do nothing.
  void OnOK() override;
  void OnCancel() override;

 private:
  void DoDataExchange();
  // The fonts for m_dpi: the labels' and lists' Arial, and the status text's
  // dialog font at that DPI.
  void MakeFonts();
  // Places every control at m_dpi and gives the window, the boxes and the
  // buttons their artwork drawn for it.
  void LayoutControls();
  // WM_DPICHANGED: the window moved to a monitor of another scale.
  void OnDpiChanged(int dpi, const RECT* suggested);
  // Resizes the window so that its client area is width x height.
  void SizeClientArea(int width, int height);
  HBRUSH OnCtlColorStatic(HDC dc, HWND control);
  bool OnSysCommand(WPARAM command);
  bool OnPaint();
  bool OnCommand(WORD id, WORD code, HWND control);
  // Sets or clears the shutdown reason as an update runs or not; called
  // where a run may have begun (a command) or ended (its end handed over).
  void SyncShutdownBlock();
  // Repaints what lies under a control that paints its text transparently.
  void RepaintUnder(HWND control);
  HWND List(ListBox list) const { return GetDlgItem(static_cast<int>(list)); }
  static std::size_t ListIndex(ListBox list);
  static std::size_t BoxIndex(StatusBox box);
  // Serves the window thread for a while once the window is gone: the wake
  // event, and the messages of any box.
  void PumpStep();

  MessageBoxHook m_messageBox;
  SaveFileHook m_saveFile;
  HICON m_hIcon = nullptr;
  // Made before the session and gone after it: the session's hand-over wakes
  // the window thread through it until the session has gone.
  CWindowWake m_wake;
  CWindowSession m_session;
  CShutdownBlock m_shutdownBlock;

  // The DPI the window is laid out for, and the one the dialog manager made
  // the dialog's font for.
  int m_dpi = 96;
  int m_dialogFontDpi = 96;
  UniqueFont m_fontLabel;
  UniqueFont m_fontList;
  // The status text's font where the dialog font was made for another DPI;
  // null while the dialog font itself fits.
  UniqueFont m_fontStatus;
  UniqueBitmap m_bmpBackground;
  UniqueBrush m_brBackground;
  std::array<UniqueBitmap, 3> m_faces;
  std::array<int, 3> m_faceIds{};
  // The user has typed into a list's text field since its entry was chosen:
  // typing selects nothing, whatever the control's own list made of it.
  std::array<bool, 3> m_bTyped{};
  CxSkinButton m_btnCardSave;
  CxSkinButton m_btnEscSelect;
  CxSkinButton m_btnEscSave;
};

}  // namespace deza::win32
