// The main window: three rows of status box, list and button (Program Card
// firmware, ESC model, ESC firmware), the status text and the Device menu.
// Its window session owns the product database, the device link with its
// monitor thread, the update worker and the window logic; the window forwards
// its menu and button events to the logic and carries out on its Qt widgets
// what the logic decides.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/qt/GuiWake.h"
#include "app/qt/StaticControls.h"
#include "window/WindowControls.h"
#include "window/WindowLogic.h"
#include "window/WindowSession.h"

class QAction;
class QMenuBar;

namespace deza {

class CConnectionCheckDlg;
class CxSkinButton;

// Shows a message box on the GUI thread and returns the answer.
using MessageBoxHook = std::function<MessageAnswer(QWidget* owner, const QString& text,
                                                   const QString& caption, MessageIcon icon,
                                                   MessageButtons buttons)>;

// Asks where to save a file, proposing `proposed`; empty when cancelled.
using SaveFileHook = std::function<QString(QWidget* owner, const QString& caption, const QString& proposed)>;

// The session's options, and how the boxes are shown.
struct SDlgOptions : SSessionOptions {
  // QMessageBox when empty.
  MessageBoxHook messageBox;
  // QFileDialog when empty.
  SaveFileHook saveFile;
};

// The platform's message box (QMessageBox), modal over `owner`.
MessageAnswer ShowQtMessageBox(QWidget* owner, const QString& text, const QString& caption,
                               MessageIcon icon, MessageButtons buttons);

class CVelbrookVevaroOrsanUsbDezaDlg : public QDialog, public IWindowControls {
  Q_OBJECT

 public:
  explicit CVelbrookVevaroOrsanUsbDezaDlg(SDlgOptions options = {});
  ~CVelbrookVevaroOrsanUsbDezaDlg() override;  // Shutdown

  // Opens the database, lays out and fills the window, starts the monitor.
  // False when the database could not be opened: the box has been shown and
  // the window ended with result 1.
  bool OnInitDialog();
  // The session's shutdown, the GUI thread serving the events of a running
  // update meanwhile. Runs once; the destructor calls it too.
  void Shutdown();
  // The system ends the session regardless (SIGTERM at shutdown, SIGHUP from
  // a closing terminal): a running update stops after its record, the port
  // is closed, and every open dialog and then the window end.
  void OnSystemSessionEnd();

  // Menu and button handlers; the Device menu and the buttons go to the
  // window logic. File > Exit ends the window unless an update writes the
  // device, which the user is told in a box.
  void OnFileExit();
  void OnHelpAbout();
  // Help: the connection check and the history in their dialogs; the bug
  // report written where the user chooses, its outcome in a box.
  void OnHelpConnectionCheck();
  void OnHelpUpdateHistory();
  void OnHelpBugReport();
  // The open connection check, if any.
  CConnectionCheckDlg* CheckDialog() const;
  void OnDeviceEsc();
  void OnDeviceProgramCard();
  void OnDeviceFixMode();
  void OnCardSave();
  void OnEscSelect();
  void OnEscSave();

  // IWindowControls: the widgets, on the GUI thread.
  void SetStatusText(const std::u16string& text) override;
  MessageAnswer MessageBox(const std::u16string& text, const std::u16string& caption,
                           MessageIcon icon, MessageButtons buttons) override;
  void SetWindowTitle(const std::u16string& text) override;
  void SetFace(StatusBox box, int faceId) override;
  void SetLabelText(Label label, const std::u16string& text) override;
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
  QWidget* ClientArea() const { return m_client; }
  // The background as painted last, drawn for the screen's scale.
  const QPixmap& BackgroundPicture() const;
  QString StatusText() const;

  // Controls, by their roles (public for the tests that drive them).
  CStaticText* m_lblVersion = nullptr;     // 1000
  CStaticText* m_lblCardStatus = nullptr;  // 1001, over box 1004
  CStaticText* m_lblEscModel = nullptr;    // 1002, over box 1005
  CStaticText* m_lblEscStatus = nullptr;   // 1003, over box 1006
  CBitmapStatic* m_boxCard = nullptr;      // 1004
  CBitmapStatic* m_boxEscModel = nullptr;  // 1005
  CBitmapStatic* m_boxEsc = nullptr;       // 1006
  CStaticText* m_lblStatus = nullptr;      // 1014
  CSortedComboBox* m_cbCardFirmware = nullptr;  // 1008
  CSortedComboBox* m_cbEscModel = nullptr;      // 1009
  CSortedComboBox* m_cbEscFirmware = nullptr;   // 1010
  CxSkinButton* m_btnCardSave = nullptr;        // 1011
  CxSkinButton* m_btnEscSelect = nullptr;       // 1012
  CxSkinButton* m_btnEscSave = nullptr;         // 1013
  QAction* m_actEsc = nullptr;
  QAction* m_actProgramCard = nullptr;
  QAction* m_actFixMode = nullptr;
  QAction* m_actConnectionCheck = nullptr;
  QAction* m_actUpdateHistory = nullptr;
  QAction* m_actBugReport = nullptr;

 signals:
  // Every status text as it is written, on the GUI thread.
  void statusTextChanged(const QString& text);

 protected:
  // Escape, Enter and the close button end the window unless an update
  // writes the device.
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void CreateMenu(QMenuBar* bar);
  void LayoutControls();
  CBitmapStatic* Box(StatusBox box) const;
  CStaticText* Text(Label label) const;
  CSortedComboBox* List(ListBox list) const;
  QAction* Action(MenuItem item) const;
  void ShowStatus(const QString& text);

  MessageBoxHook m_messageBox;
  SaveFileHook m_saveFile;
  QPointer<CConnectionCheckDlg> m_checkDlg;
  // The wake-up is made first and goes last: the session's hand-over calls it
  // until the session has gone.
  std::unique_ptr<IGuiWake> m_wake;
  CWindowSession m_session;
  QWidget* m_client = nullptr;
};

}  // namespace deza
