/*
 * The program's main window in Qt: it builds the menus and controls over a tiled background,
 * places them at fixed device-independent positions, and serves as the view that the session's
 * window logic drives through the setters that map ListBox, Label, StatusBox and MenuItem values
 * to controls. Menu commands, buttons, keys and closing are passed on to Window() or m_session.
 * Calls from other threads wait in the session's hand-over; m_wake wakes the GUI thread, and its
 * handler drains them there. A system session end closes every open dialog and then the window.
 */
#include "app/qt/VelbrookVevaroOrsanUsbDezaDlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>

#include "app/qt/AboutDlg.h"
#include "app/qt/ConnectionCheckDlg.h"
#include "app/qt/HistoryDlg.h"
#include "app/qt/Faces.h"
#include "app/qt/StaticControls.h"
#include "app/qt/xSkinButton.h"
#include "window/WindowLayout.h"

namespace deza {

namespace {

// Shutdown waits for no program for ever (systemd sends SIGKILL after its
// stop timeout): the record being written gets 4 s to be acknowledged.
constexpr std::chrono::milliseconds kSessionEndWait{4000};

// Converts the window logic's UTF-16 strings to Qt strings.
QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// The style's RGB parts become the pen colour; whiteBackground passes through unchanged.
CStaticText::SColours Colours(const STextStyle& style) {
  return {QColor(style.text.r, style.text.g, style.text.b), style.whiteBackground};
}

// Windows sizes a font by its cell height (ascent + descent); Arial's cell is
// 1.117 em, so cell height 16 is a 14 px em, 15 is 13 px. Liberation Sans
// has Arial's metrics.
QFont ArialByCellHeight(int cellHeight) {
  QFont font;
  font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
  // Em = cell height × 2048 / 2288, rounded to nearest: 17 gives 15.22 + 0.5, so the status text
  // is 15 px.
  font.setPixelSize(static_cast<int>(cellHeight * 2048.0 / 2288.0 + 0.5));
  font.setWeight(QFont::Normal);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// Paints bitmap 130 behind the controls, drawn for the screen's scale.
class CClientArea : public QWidget {
 public:
  // Starts with a null background; the first paint loads one, since a null pixmap never fits.
  explicit CClientArea(QWidget* parent) : QWidget(parent) {}
  // Replaces the picture and schedules a repaint.
  void SetBackground(QPixmap background) {
    m_background = std::move(background);
    update();
  }
  const QPixmap& Background() const { return m_background; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Reloads when the pixmap was drawn for another scale or is null, so moving the window to
    // another screen redraws the artwork.
    if (!FaceFits(m_background, devicePixelRatioF())) m_background = LoadFace(kBmpBackground, devicePixelRatioF());
    QPainter p(this);
    // Tiling repeats the picture if the area is larger than it.
    p.drawTiledPixmap(rect(), m_background);
  }

 private:
  QPixmap m_background;
};

// The default save prompt, showing zip archives only; returns an empty string when the user
// cancels.
QString AskSaveFile(QWidget* owner, const QString& caption, const QString& proposed) {
  return QFileDialog::getSaveFileName(owner, caption, proposed, QStringLiteral("Zip archives (*.zip)"));
}

}  // namespace

// The default message box: only Error and Exclamation get an icon. With Ok alone the answer is
// always Ok, however the box was closed; with Yes and No, anything but Yes, closing the box
// included, counts as No.
MessageAnswer ShowQtMessageBox(QWidget* owner, const QString& text, const QString& caption,
                               MessageIcon icon, MessageButtons buttons) {
  QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
  if (icon == MessageIcon::Error) qtIcon = QMessageBox::Critical;
  if (icon == MessageIcon::Exclamation) qtIcon = QMessageBox::Warning;
  const auto qtButtons = buttons == MessageButtons::YesNo
                             ? QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No)
                             : QMessageBox::StandardButtons(QMessageBox::Ok);
  QMessageBox box(qtIcon, caption, text, qtButtons, owner);
  const int answer = box.exec();
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

// Empty messageBox or saveFile callbacks in the options fall back to the Qt box and file prompt.
CVelbrookVevaroOrsanUsbDezaDlg::CVelbrookVevaroOrsanUsbDezaDlg(SDlgOptions options)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      m_messageBox(options.messageBox ? std::move(options.messageBox) : ShowQtMessageBox),
      m_saveFile(options.saveFile ? std::move(options.saveFile) : AskSaveFile),
      // Only a wake-up goes through Qt's event loop; the calls themselves are
      // taken from the hand-over's own queue.
      m_wake(MakeGuiWake([this] { m_session.DrainHandOver(); })),
      m_session(*this, std::move(options), [this] { m_wake->Wake(); }) {
  setWindowIcon(AppIcon());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The window takes the exact size of the menu bar plus the client area and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  auto* bar = new QMenuBar(this);
  // The bar sits above the client area and is not one of the layout's items.
  layout->setMenuBar(bar);
  CreateMenu(bar);
  m_client = new CClientArea(this);
  layout->addWidget(m_client);
  CreateControls();
}

CVelbrookVevaroOrsanUsbDezaDlg::~CVelbrookVevaroOrsanUsbDezaDlg() { Shutdown(); }

void CVelbrookVevaroOrsanUsbDezaDlg::CreateMenu(QMenuBar* bar) {
  // Qt flips a checkable item before its handler runs; the handlers read the
  // marks as they were and set them themselves, so the flip is undone first.
  auto command = [this](QAction* action, void (CVelbrookVevaroOrsanUsbDezaDlg::*handler)()) {
    // Each connection has the window as context, so it ends with the window.
    connect(action, &QAction::triggered, this, [this, action, handler] {
      if (action->isCheckable()) action->setChecked(!action->isChecked());
      (this->*handler)();
    });
  };
  QMenu* file = bar->addMenu(QStringLiteral("File"));
  command(file->addAction(QStringLiteral("Exit")), &CVelbrookVevaroOrsanUsbDezaDlg::OnFileExit);

  QMenu* device = bar->addMenu(QStringLiteral("Device"));
  m_actEsc = device->addAction(QStringLiteral("ESC"));
  m_actProgramCard = device->addAction(QStringLiteral("Program Card"));
  device->addSeparator();
  m_actFixMode = device->addAction(QStringLiteral("Fix Mode"));
  // Their marks are set by the window logic through SetMenuChecked, not by Qt.
  for (QAction* a : {m_actEsc, m_actProgramCard, m_actFixMode}) a->setCheckable(true);
  command(m_actEsc, &CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceEsc);
  command(m_actProgramCard, &CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceProgramCard);
  command(m_actFixMode, &CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceFixMode);

  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  m_actConnectionCheck = help->addAction(QStringLiteral("Connection check..."));
  m_actUpdateHistory = help->addAction(QStringLiteral("Update history..."));
  m_actBugReport = help->addAction(QStringLiteral("Save bug report..."));
  command(m_actConnectionCheck, &CVelbrookVevaroOrsanUsbDezaDlg::OnHelpConnectionCheck);
  command(m_actUpdateHistory, &CVelbrookVevaroOrsanUsbDezaDlg::OnHelpUpdateHistory);
  command(m_actBugReport, &CVelbrookVevaroOrsanUsbDezaDlg::OnHelpBugReport);
  help->addSeparator();
  command(help->addAction(QStringLiteral("About")), &CVelbrookVevaroOrsanUsbDezaDlg::OnHelpAbout);
}

// Controls are only made here; none has a position or font until LayoutControls.
void CVelbrookVevaroOrsanUsbDezaDlg::CreateControls() {
  auto label = [this](Label id, Qt::Alignment align, bool wrap) {
    // The closure keeps the label's id, so every paint asks the window logic for that label's
    // style as it is then.
    return new CStaticText(m_client, align, wrap, [this, id] { return Colours(Window().LabelStyle(id)); });
  };
  // Boxes first, so the labels drawn over them stay on top.
  m_boxCard = new CBitmapStatic(m_client);
  m_boxEscModel = new CBitmapStatic(m_client);
  m_boxEsc = new CBitmapStatic(m_client);
  m_lblVersion = label(Label::Version, Qt::AlignHCenter | Qt::AlignTop, false);
  m_lblCardStatus = label(Label::CardStatus, Qt::AlignHCenter | Qt::AlignTop, false);
  m_lblEscModel = label(Label::EscModel, Qt::AlignHCenter | Qt::AlignTop, false);
  m_lblEscStatus = label(Label::EscStatus, Qt::AlignHCenter | Qt::AlignTop, false);
  // The status text wraps, and its colours come from one static style that does not depend on the
  // window's state.
  m_lblStatus = new CStaticText(m_client, Qt::AlignLeft | Qt::AlignTop, true,
                                [] { return Colours(CWindowLogic::StatusTextStyle()); });
  m_cbCardFirmware = new CSortedComboBox(m_client);
  m_cbEscModel = new CSortedComboBox(m_client);
  m_cbEscFirmware = new CSortedComboBox(m_client);
  m_btnCardSave = new CxSkinButton(m_client);
  m_btnEscSelect = new CxSkinButton(m_client);
  m_btnEscSave = new CxSkinButton(m_client);
  // Each button hands its click to a handler that passes it on to the window logic.
  connect(m_btnCardSave, &QAbstractButton::clicked, this, &CVelbrookVevaroOrsanUsbDezaDlg::OnCardSave);
  connect(m_btnEscSelect, &QAbstractButton::clicked, this, &CVelbrookVevaroOrsanUsbDezaDlg::OnEscSelect);
  connect(m_btnEscSave, &QAbstractButton::clicked, this, &CVelbrookVevaroOrsanUsbDezaDlg::OnEscSave);
}

// LayoutControls is handed to Start as a callback. A value from Start ends the window with that
// result before it is shown, and false tells the caller not to run it; no value means the window
// goes on.
bool CVelbrookVevaroOrsanUsbDezaDlg::OnInitDialog() {
  if (const std::optional<int> result = m_session.Start([this] { LayoutControls(); })) {
    done(*result);
    return false;
  }
  return true;
}

void CVelbrookVevaroOrsanUsbDezaDlg::LayoutControls() {
  // The layout is in device-independent pixels; Qt scales it for the
  // screen, and the artwork is drawn for the screen's scale.
  m_client->setFixedSize(kClientWidth, kClientHeight);
  // m_client is made as a CClientArea in the constructor, which is what this cast relies on.
  static_cast<CClientArea*>(m_client)->SetBackground(LoadFace(kBmpBackground, m_client->devicePixelRatioF()));

  // Cell heights 16 and 15 give 14 px label and 13 px list fonts.
  const QFont labelFont = ArialByCellHeight(16);
  const QFont listFont = ArialByCellHeight(15);
  for (CStaticText* l : {m_lblVersion, m_lblCardStatus, m_lblEscModel, m_lblEscStatus}) l->setFont(labelFont);
  m_lblVersion->setGeometry(368, 101, 60, 20);
  m_boxCard->setGeometry(47, 167, 143, 33);
  m_boxEscModel->setGeometry(47, 242, 143, 33);
  m_boxEsc->setGeometry(47, 312, 143, 33);
  // Each label is inset 12 px left and 8 px down inside its box, 143×33 at 47,167 for the card, so
  // its text sits on the face; its transparent background lets the face show.
  m_lblCardStatus->setGeometry(59, 175, 120, 20);
  m_lblEscModel->setGeometry(59, 250, 120, 20);
  m_lblEscStatus->setGeometry(59, 320, 120, 20);
  QFont statusFont = ArialByCellHeight(17);
  m_lblStatus->setFont(statusFont);
  m_lblStatus->setGeometry(63, 365, 465, 50);

  const struct {
    CSortedComboBox* box;
    int top;
  } lists[] = {{m_cbCardFirmware, 171}, {m_cbEscModel, 247}, {m_cbEscFirmware, 317}};
  for (const auto& list : lists) {
    list.box->setFont(listFont);
    // The height comes from the size hint after the font is set, so the box fits the 13 px font.
    list.box->setGeometry(210, list.top, 220, list.box->sizeHint().height());
  }

  // Of the four pictures only the third differs.
  m_btnCardSave->ApplySkin(kBmpCardSave, kBmpCardSave, kBmpCardSaveHover, kBmpCardSave);
  // The buttons share the tops of the status boxes, 167, 242 and 312, and their 33 px height.
  m_btnCardSave->setGeometry(453, 167, 93, 33);
  m_btnEscSelect->ApplySkin(kBmpSelect, kBmpSelect, kBmpSelectHover, kBmpSelect);
  m_btnEscSelect->setGeometry(453, 242, 93, 33);
  m_btnEscSave->ApplySkin(kBmpEscSave, kBmpEscSave, kBmpEscSaveHover, kBmpEscSave);
  m_btnEscSave->setGeometry(453, 312, 93, 33);
}

void CVelbrookVevaroOrsanUsbDezaDlg::keyPressEvent(QKeyEvent* event) {
  // Enter that no control takes ends the window, as Escape does. A list's
  // text field takes it: Enter after typing there must not close the window.
  // While an update writes the device both keys do nothing at all.
  const QWidget* focus = QApplication::focusWidget();
  // An editable combo's text field has the combo as its parent, so focus there counts as in a list
  // too.
  const bool inList = focus != nullptr && (qobject_cast<const QComboBox*>(focus) != nullptr ||
                                           qobject_cast<const QComboBox*>(focus->parentWidget()) != nullptr);
  const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                     event->modifiers() == Qt::NoModifier && !inList;
  const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
  // MayClose is asked only for Enter or Escape; other keys never consult the session.
  if ((enter || escape) && !m_session.MayClose().mayClose) {
    event->accept();
    return;
  }
  // Enter ends the window with result 1 directly, without ConfirmClose.
  if (enter) {
    done(1);
    return;
  }
  // Escape and every other key go to QDialog, which rejects the dialog on Escape.
  QDialog::keyPressEvent(event);
}

void CVelbrookVevaroOrsanUsbDezaDlg::closeEvent(QCloseEvent* event) {
  // The title-bar close asks the session first; an ignored event keeps the window open.
  if (!m_session.ConfirmClose()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnSystemSessionEnd() {
  // The record being written gets at most kSessionEndWait before the window goes on closing.
  m_session.EndWithTheSystemSession(kSessionEndWait);
  // Whatever box or dialog is open goes too, so that the window's own loop
  // can end.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(top);
    // done() on each other visible dialog makes its exec() return, unwinding the nested event
    // loops; hidden dialogs are left as they are.
    if (dialog != nullptr && dialog != this && dialog->isVisible()) dialog->done(QDialog::Rejected);
  }
  done(1);
}

// ---- Menu commands ----------------------------------------------------------

void CVelbrookVevaroOrsanUsbDezaDlg::OnFileExit() {
  // File > Exit asks the same confirmation as the title-bar close, then ends the window with 1.
  if (m_session.ConfirmClose()) done(1);
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnHelpAbout() {
  // Modal; shows the database version the window logic reports.
  CAboutDlg about(this, Q(Window().DbVersion().m_strDbVersion));
  about.exec();
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnHelpConnectionCheck() {
  // Window-modal but not blocking: the window goes on showing the monitor's
  // news while the check runs on the session's own thread.
  if (m_checkDlg) {
    m_checkDlg->raise();
    m_checkDlg->activateWindow();
    return;
  }
  // The dialog gets a starter that passes its result callback to the session; Run below calls it.
  m_checkDlg = new CConnectionCheckDlg(this, [this](std::function<void(const SCheckReport&)> done) {
    return m_session.StartConnectionCheck(std::move(done));
  });
  // Deleted when closed, so each request after a close builds a fresh dialog.
  m_checkDlg->setAttribute(Qt::WA_DeleteOnClose);
  // open() shows it window-modal and returns at once, unlike exec().
  m_checkDlg->open();
  m_checkDlg->Run();
}

CConnectionCheckDlg* CVelbrookVevaroOrsanUsbDezaDlg::CheckDialog() const { return m_checkDlg.data(); }

void CVelbrookVevaroOrsanUsbDezaDlg::OnHelpUpdateHistory() {
  // Only the last kHistoryRowsShown runs are asked for.
  CHistoryDlg history(this, HistoryLines(m_session.RecentUpdates(kHistoryRowsShown)));
  history.exec();
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnHelpBugReport() {
  // Proposes the session's file name in the user's home directory.
  const QString proposed = QDir::home().filePath(Q(ProposedBugReportName()));
  const QString path = m_saveFile(this, Q(kBugReportCaption), proposed);
  // An empty path means the prompt was cancelled.
  if (path.isEmpty()) return;
  const std::u16string where = path.toStdU16String();
  // The outcome may arrive while the window is being torn down.
  QPointer<CVelbrookVevaroOrsanUsbDezaDlg> self(this);
  // `where` is captured by value, since the callback may run after this method has returned.
  m_session.StartBugReport(std::filesystem::path(where), [self, where](const std::u16string& error) {
    if (!self) return;
    if (error.empty()) {
      self->MessageBox(BugReportSavedText(where), kBugReportCaption, MessageIcon::None, MessageButtons::Ok);
    } else {
      self->MessageBox(BugReportFailedText(error), kBugReportCaption, MessageIcon::Error, MessageButtons::Ok);
    }
  });
}

// The Device items are passed on to the window logic, which reads and sets the marks itself.
void CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceEsc() { Window().OnDeviceEsc(); }
void CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceProgramCard() { Window().OnDeviceProgramCard(); }
void CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceFixMode() { Window().OnDeviceFixMode(); }

// ---- Buttons ----------------------------------------------------------------

void CVelbrookVevaroOrsanUsbDezaDlg::OnCardSave() { Window().OnCardSave(); }
void CVelbrookVevaroOrsanUsbDezaDlg::OnEscSave() { Window().OnEscSave(); }
void CVelbrookVevaroOrsanUsbDezaDlg::OnEscSelect() { Window().OnEscSelect(); }

// ---- The controls -----------------------------------------------------------

CBitmapStatic* CVelbrookVevaroOrsanUsbDezaDlg::Box(StatusBox box) const {
  // The null after the switch is reached only by a value none of the cases names.
  switch (box) {
    case StatusBox::ProgramCard: return m_boxCard;
    case StatusBox::EscModel: return m_boxEscModel;
    case StatusBox::Esc: return m_boxEsc;
  }
  return nullptr;
}

CStaticText* CVelbrookVevaroOrsanUsbDezaDlg::Text(Label label) const {
  switch (label) {
    case Label::Version: return m_lblVersion;
    case Label::CardStatus: return m_lblCardStatus;
    case Label::EscModel: return m_lblEscModel;
    case Label::EscStatus: return m_lblEscStatus;
  }
  return nullptr;
}

CSortedComboBox* CVelbrookVevaroOrsanUsbDezaDlg::List(ListBox list) const {
  switch (list) {
    case ListBox::CardFirmware: return m_cbCardFirmware;
    case ListBox::EscModel: return m_cbEscModel;
    case ListBox::EscFirmware: return m_cbEscFirmware;
  }
  return nullptr;
}

// Only these four menu items map to an action; every other MenuItem gives null.
QAction* CVelbrookVevaroOrsanUsbDezaDlg::Action(MenuItem item) const {
  switch (item) {
    case MenuItem::Esc: return m_actEsc;
    case MenuItem::ProgramCard: return m_actProgramCard;
    case MenuItem::FixMode: return m_actFixMode;
    case MenuItem::ConnectionCheck: return m_actConnectionCheck;
  }
  return nullptr;
}

// The setters below convert the window logic's UTF-16 text and pass it to the control the enum
// value names.
void CVelbrookVevaroOrsanUsbDezaDlg::SetWindowTitle(const std::u16string& text) { setWindowTitle(Q(text)); }
void CVelbrookVevaroOrsanUsbDezaDlg::SetFace(StatusBox box, int faceId) { Box(box)->SetFace(faceId); }
void CVelbrookVevaroOrsanUsbDezaDlg::SetLabelText(Label label, const std::u16string& text) {
  Text(label)->setText(Q(text));
}
void CVelbrookVevaroOrsanUsbDezaDlg::ResetList(ListBox list) { List(list)->ResetContent(); }
void CVelbrookVevaroOrsanUsbDezaDlg::AddSorted(ListBox list, const std::u16string& text) {
  List(list)->AddSorted(Q(text));
}
bool CVelbrookVevaroOrsanUsbDezaDlg::SelectExact(ListBox list, const std::u16string& text) {
  return List(list)->SelectExact(Q(text));
}
void CVelbrookVevaroOrsanUsbDezaDlg::ClearSelection(ListBox list, const std::u16string& editText) {
  List(list)->ClearSelection(Q(editText));
}
// No value when no entry is selected, even if text has been typed into the field.
std::optional<std::u16string> CVelbrookVevaroOrsanUsbDezaDlg::SelectedText(ListBox list) const {
  const std::optional<QString> text = List(list)->SelectedText();
  if (!text) return std::nullopt;
  return text->toStdU16String();
}
bool CVelbrookVevaroOrsanUsbDezaDlg::IsMenuChecked(MenuItem item) const { return Action(item)->isChecked(); }
void CVelbrookVevaroOrsanUsbDezaDlg::SetMenuChecked(MenuItem item, bool checked) {
  Action(item)->setChecked(checked);
}
void CVelbrookVevaroOrsanUsbDezaDlg::SetMenuEnabled(MenuItem item, bool enabled) {
  Action(item)->setEnabled(enabled);
}

// Both the label and anything connected to statusTextChanged get the new text.
void CVelbrookVevaroOrsanUsbDezaDlg::ShowStatus(const QString& text) {
  m_lblStatus->setText(text);
  emit statusTextChanged(text);
}

// The picture the background painted last, which a paint may have reloaded for the screen's scale.
const QPixmap& CVelbrookVevaroOrsanUsbDezaDlg::BackgroundPicture() const {
  return static_cast<const CClientArea*>(m_client)->Background();
}

QString CVelbrookVevaroOrsanUsbDezaDlg::StatusText() const { return m_lblStatus->text(); }

// ---- What the window logic shows -------------------------------------------

void CVelbrookVevaroOrsanUsbDezaDlg::SetStatusText(const std::u16string& text) { ShowStatus(Q(text)); }

// Goes through the callback chosen in the constructor: the Qt box unless the options supplied
// another.
MessageAnswer CVelbrookVevaroOrsanUsbDezaDlg::MessageBox(const std::u16string& text,
                                                         const std::u16string& caption,
                                                         MessageIcon icon, MessageButtons buttons) {
  return m_messageBox(this, Q(text), Q(caption), icon, buttons);
}

// ---- Shutdown ---------------------------------------------------------------

void CVelbrookVevaroOrsanUsbDezaDlg::Shutdown() {
  // While an update still runs, its texts and boxes reach the GUI thread
  // through the hand-over's wake-up, which ends the wait for events.
  m_session.Shutdown([] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); });
}

}  // namespace deza
