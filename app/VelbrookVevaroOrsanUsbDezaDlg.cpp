/*
 * Builds the main window of the firmware-update tool and passes its state between the GUI thread,
 * the link's monitor and the updater's worker. The constructor wires the menu, the painted client
 * area and the controls. OnInitDialog opens the product database, lays the controls out on the
 * background bitmap, fills the model list and starts the monitor. Menu commands switch the link's
 * device mode and reset the matching view. The save buttons start the updater's worker, and a 50
 * ms timer re-enables the device menu once the worker is idle. Refreshes, status texts, the
 * firmware choice and message boxes pass through m_handOver, and Shutdown closes it only after the
 * worker has stopped.
 */
#include "app/VelbrookVevaroOrsanUsbDezaDlg.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/AboutDlg.h"
#include "app/Faces.h"
#include "app/StaticControls.h"
#include "app/xSkinButton.h"
#include "deza/AppPaths.h"

namespace deza {

namespace {

// ClearSelection writes these prompts into a list's edit field whenever the list is reset, in
// LayoutControls, ResetCardView and ResetEscView.
constexpr char16_t kPromptCardFirmware[] = u"Select Program Card Firmware";
constexpr char16_t kPromptEscModel[] = u"Select ESC Model";
constexpr char16_t kPromptEscFirmware[] = u"Select ESC Firmware";
// When a view is reset to its grey face, its status labels go back to these texts.
constexpr char16_t kDisconnected[] = u"Disconnected";
constexpr char16_t kNoneSelected[] = u"None Selected";
// OnEscSave shows this text only when the hardware and software models are both known and differ.
constexpr char16_t kModelMismatch[] =
    u"The selected firmware does not match the current device model, are you sure you want to "
    u"update this firmware?";

// Control IDs whose colours follow the device state.
enum LabelId { kIdVersion = 1000, kIdCardStatus = 1001, kIdEscModel = 1002, kIdEscStatus = 1003, kIdStatus = 1014 };

// A label is dark on the yellow face once its part is identified or selected, and yellow on the
// grey face otherwise.
const QColor kDarkText(1, 1, 0);       // on a yellow face
const QColor kYellowText(255, 242, 0); // on a grey face
const QColor kPanelText(8, 22, 29);    // on white

// The char16_t overload needs a null-terminated string. The u16string overload takes the
// database's entries and the link's identity texts.
QString Q(const char16_t* text) { return QString::fromUtf16(text); }
QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// Windows sizes a font by its cell height (ascent + descent); Arial's cell is
// 1.117 em, so cell height 16 is a 14 px em, 15 is 13 px. Liberation Sans
// has Arial's metrics.
QFont ArialByCellHeight(int cellHeight) {
  QFont font;
  // Families are tried in order, so Liberation Sans is used only where Arial is absent.
  font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
  // 2048/2288 is the inverse of the cell ratio, and adding 0.5 before the cast rounds to nearest.
  // For example, the status line's 17 gives 17 × 2048 / 2288 = 15.22, plus 0.5 is 15.72, truncated
  // to 15 px.
  font.setPixelSize(static_cast<int>(cellHeight * 2048.0 / 2288.0 + 0.5));
  font.setWeight(QFont::Normal);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// Paints bitmap 130 behind the controls.
class CClientArea : public QWidget {
 public:
  explicit CClientArea(QWidget* parent) : QWidget(parent) {}
  // update() schedules a repaint, so a new background shows without waiting for another event.
  void SetBackground(QPixmap background) {
    m_background = std::move(background);
    update();
  }

 protected:
  // drawTiledPixmap would repeat the bitmap over a larger rect. LayoutControls fixes the area to
  // the bitmap's size, so one copy fills it.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawTiledPixmap(rect(), m_background);
  }

 private:
  QPixmap m_background;
};

}  // namespace

// This is the box used when the options supply none. Icons other than Error and Exclamation show
// no icon. Any buttons value other than YesNo shows only Ok, and the answer is then Ok however the
// box is closed. With YesNo, anything but a Yes click counts as No.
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

// CustomizeWindowHint drops Qt's default title-bar buttons, so the window has only the listed ones
// and no maximize button. An empty appDir or appName falls back to the executable's own directory
// or name. The link is given the database and this window, and the updater is given the link, this
// window and the directory.
CVelbrookVevaroOrsanUsbDezaDlg::CVelbrookVevaroOrsanUsbDezaDlg(SDlgOptions options)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      m_options(std::move(options)),
      m_strAppDir(m_options.appDir.empty() ? ExecutableDir() : m_options.appDir),
      m_link(m_db, *this),
      m_updater(m_link, *this, m_strAppDir,
                m_options.appName.empty() ? ExecutableName() : m_options.appName) {
  // Every box the window shows goes through ShowBox and this option, so a caller-supplied function
  // replaces all of them.
  if (!m_options.messageBox) m_options.messageBox = ShowQtMessageBox;
  // Without a fixed port the link is left to its own port handling.
  if (!m_options.fixedPort.empty()) m_link.SetFixedPort(m_options.fixedPort);
  setWindowIcon(AppIcon());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // With SetFixedSize the window takes its size from the layout: the menu bar plus the client
  // area, which LayoutControls fixes to the background bitmap. The user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  auto* bar = new QMenuBar(this);
  layout->setMenuBar(bar);
  CreateMenu(bar);
  m_client = new CClientArea(this);
  layout->addWidget(m_client);
  CreateControls();

  // StartWorker starts this poll and WatchWorker stops it once the updater's worker has finished.
  m_workerWatch = new QTimer(this);
  m_workerWatch->setInterval(50);
  connect(m_workerWatch, &QTimer::timeout, this, &CVelbrookVevaroOrsanUsbDezaDlg::WatchWorker);
}

CVelbrookVevaroOrsanUsbDezaDlg::~CVelbrookVevaroOrsanUsbDezaDlg() { Shutdown(); }

void CVelbrookVevaroOrsanUsbDezaDlg::CreateMenu(QMenuBar* bar) {
  // Qt flips a checkable item before its handler runs; the handlers read the
  // marks as they were and set them themselves, so the flip is undone first.
  auto command = [this](QAction* action, void (CVelbrookVevaroOrsanUsbDezaDlg::*handler)()) {
    connect(action, &QAction::triggered, this, [this, action, handler] {
      // Example: Program Card is unchecked. Qt checks it, this line unchecks it again, and
      // OnDeviceProgramCard then sees false and goes on instead of returning early.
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
  // Only these three actions are checkable. Exit and About pass through the lambda with no mark to
  // undo.
  for (QAction* a : {m_actEsc, m_actProgramCard, m_actFixMode}) a->setCheckable(true);
  command(m_actEsc, &CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceEsc);
  command(m_actProgramCard, &CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceProgramCard);
  command(m_actFixMode, &CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceFixMode);

  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  command(help->addAction(QStringLiteral("About")), &CVelbrookVevaroOrsanUsbDezaDlg::OnHelpAbout);
}

void CVelbrookVevaroOrsanUsbDezaDlg::CreateControls() {
  auto label = [this](int id, Qt::Alignment align, bool wrap) {
    // Each label is handed a callback into LabelColours with its own id, so its colours follow the
    // link's state without being set here.
    return new CStaticText(m_client, align, wrap, [this, id] { return LabelColours(id); });
  };
  // Boxes first, so the labels drawn over them stay on top.
  m_boxCard = new CBitmapStatic(m_client);
  m_boxEscModel = new CBitmapStatic(m_client);
  m_boxEsc = new CBitmapStatic(m_client);
  m_lblVersion = label(kIdVersion, Qt::AlignHCenter | Qt::AlignTop, false);
  m_lblCardStatus = label(kIdCardStatus, Qt::AlignHCenter | Qt::AlignTop, false);
  m_lblEscModel = label(kIdEscModel, Qt::AlignHCenter | Qt::AlignTop, false);
  m_lblEscStatus = label(kIdEscStatus, Qt::AlignHCenter | Qt::AlignTop, false);
  m_lblStatus = label(kIdStatus, Qt::AlignLeft | Qt::AlignTop, true);
  m_cbCardFirmware = new CSortedComboBox(m_client);
  m_cbEscModel = new CSortedComboBox(m_client);
  m_cbEscFirmware = new CSortedComboBox(m_client);
  // The buttons have no faces until LayoutControls applies their skins.
  m_btnCardSave = new CxSkinButton(m_client);
  m_btnEscSelect = new CxSkinButton(m_client);
  m_btnEscSave = new CxSkinButton(m_client);
  connect(m_btnCardSave, &QAbstractButton::clicked, this, &CVelbrookVevaroOrsanUsbDezaDlg::OnCardSave);
  connect(m_btnEscSelect, &QAbstractButton::clicked, this, &CVelbrookVevaroOrsanUsbDezaDlg::OnEscSelect);
  connect(m_btnEscSave, &QAbstractButton::clicked, this, &CVelbrookVevaroOrsanUsbDezaDlg::OnEscSave);

  // Until the device is identified, every part starts grey with its disconnected or unselected
  // text. The version text is fixed.
  m_boxCard->SetFace(kBmpCardGrey);
  m_boxEscModel->SetFace(kBmpModelGrey);
  m_boxEsc->SetFace(kBmpEscGrey);
  m_lblVersion->setText(QStringLiteral("V3.3"));
  m_lblCardStatus->setText(Q(kDisconnected));
  m_lblEscModel->setText(Q(kNoneSelected));
  m_lblEscStatus->setText(Q(kDisconnected));
}

// When the database is missing or cannot be opened, the window shows why, closes itself with done
// and returns false. Otherwise the controls are laid out and the model list is filled before the
// monitor starts, because RefreshOnGuiThread selects the device's model in that list.
bool CVelbrookVevaroOrsanUsbDezaDlg::OnInitDialog() {
  switch (m_db.OpenProductDb(m_strAppDir + kProductDbFileName)) {
    case DbOpenResult::Ok:
      break;
    case DbOpenResult::Missing:
      ShowBox(QStringLiteral("The database is lost, please reinstall the program!"),
              QStringLiteral("Error"), MessageIcon::Error, MessageButtons::Ok);
      done(1);
      return false;
    case DbOpenResult::OpenFailed:
      ShowBox(QStringLiteral("Failed to open the database!"), QStringLiteral("Error"),
              MessageIcon::Error, MessageButtons::Ok);
      done(1);
      return false;
  }
  // m_dbVersion is only read later, for the About box.
  m_db.ReadDbVersion(m_dbVersion);
  setWindowTitle(Q(kAppTitle));
  LayoutControls();
  for (const std::u16string& model : m_db.FillEscModelList()) m_cbEscModel->AddSorted(Q(model));
  m_link.m_bMonitorRun = 1;
  m_link.StartMonitor();
  return true;
}

void CVelbrookVevaroOrsanUsbDezaDlg::LayoutControls() {
  const QPixmap background = LoadFace(kBmpBackground);
  m_client->setFixedSize(background.size());
  static_cast<CClientArea*>(m_client)->SetBackground(background);

  const QFont labelFont = ArialByCellHeight(16);
  const QFont listFont = ArialByCellHeight(15);
  for (CStaticText* l : {m_lblVersion, m_lblCardStatus, m_lblEscModel, m_lblEscStatus}) l->setFont(labelFont);
  m_lblVersion->setGeometry(368, 101, 60, 20);
  m_boxCard->setGeometry(47, 167, 143, 33);
  m_boxEscModel->setGeometry(47, 242, 143, 33);
  m_boxEsc->setGeometry(47, 312, 143, 33);
  m_lblCardStatus->setGeometry(59, 175, 120, 20);
  m_lblEscModel->setGeometry(59, 250, 120, 20);
  m_lblEscStatus->setGeometry(59, 320, 120, 20);
  QFont statusFont = ArialByCellHeight(17);
  m_lblStatus->setFont(statusFont);
  m_lblStatus->setGeometry(63, 365, 465, 50);

  const struct {
    CSortedComboBox* box;
    int top;
    const char16_t* prompt;
  } lists[] = {{m_cbCardFirmware, 171, kPromptCardFirmware},
               {m_cbEscModel, 247, kPromptEscModel},
               {m_cbEscFirmware, 317, kPromptEscFirmware}};
  // Each list is 220 px wide at its row's top, takes its height from its own size hint and starts
  // with its prompt and no selection.
  for (const auto& list : lists) {
    list.box->setFont(listFont);
    list.box->setGeometry(210, list.top, 220, list.box->sizeHint().height());
    list.box->ClearSelection(Q(list.prompt));
  }
  ShowStatus(QStringLiteral("Please select a device from the menu"));

  m_btnCardSave->ApplySkin(kBmpCardSave, kBmpCardSave, kBmpCardSaveHover, kBmpCardSave);
  m_btnCardSave->setGeometry(453, 167, 93, 33);
  m_btnEscSelect->ApplySkin(kBmpSelect, kBmpSelect, kBmpSelectHover, kBmpSelect);
  m_btnEscSelect->setGeometry(453, 242, 93, 33);
  m_btnEscSave->ApplySkin(kBmpEscSave, kBmpEscSave, kBmpEscSaveHover, kBmpEscSave);
  m_btnEscSave->setGeometry(453, 312, 93, 33);

  // The card firmware list is filled once here. The ESC firmware list is filled per model in
  // FillEscFirmwareList.
  for (const std::u16string& file : m_db.FillCardFirmwareList()) m_cbCardFirmware->AddSorted(Q(file));
}

// The card status is dark only when the device is identified in program-card mode, and the ESC
// status only when it is identified in ESC mode. The model label is dark once a model has been
// picked. For example, in ESC mode and identified, the ESC status is dark and the card status
// yellow. The second member is false for these three ids and true for every other id.
CStaticText::SColours CVelbrookVevaroOrsanUsbDezaDlg::LabelColours(int id) const {
  const bool identified = m_link.m_nDezaState == DezaIdentified;
  const std::uint8_t mode = m_link.m_nDeviceMode;
  switch (id) {
    case kIdCardStatus:
      return {identified && mode == ModeProgramCard ? kDarkText : kYellowText, false};
    case kIdEscModel:
      return {m_bEscModelSelected != 0 ? kDarkText : kYellowText, false};
    case kIdEscStatus:
      return {identified && mode == ModeEsc ? kDarkText : kYellowText, false};
    default:
      return {kPanelText, true};
  }
}

void CVelbrookVevaroOrsanUsbDezaDlg::keyPressEvent(QKeyEvent* event) {
  // Enter that no control takes ends the window, as Escape does. A list's
  // text field takes it: Enter after typing there must not close the window.
  const QWidget* focus = QApplication::focusWidget();
  // Checking the parent as well counts a child of a combo box, such as its edit field, as being in
  // the list.
  const bool inList = focus != nullptr && (qobject_cast<const QComboBox*>(focus) != nullptr ||
                                           qobject_cast<const QComboBox*>(focus->parentWidget()) != nullptr);
  // Enter with any modifier, or with focus in a list, goes on to QDialog's own handling.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier && !inList) {
    done(1);
    return;
  }
  QDialog::keyPressEvent(event);
}

// ---- Menu commands ----------------------------------------------------------

void CVelbrookVevaroOrsanUsbDezaDlg::OnFileExit() { done(1); }

void CVelbrookVevaroOrsanUsbDezaDlg::OnHelpAbout() {
  // The box is modal and shows the version string read in OnInitDialog.
  CAboutDlg about(this, Q(m_dbVersion.m_strDbVersion));
  about.exec();
}

void CVelbrookVevaroOrsanUsbDezaDlg::ResetCardView() {
  m_boxCard->SetFace(kBmpCardGrey);
  m_lblCardStatus->setText(Q(kDisconnected));
  m_cbCardFirmware->ClearSelection(Q(kPromptCardFirmware));
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceEsc() {
  // The mark is read as it was before Qt's flip, so choosing ESC while ESC is already chosen does
  // nothing. The state and mode are set before the refresh because RefreshOnGuiThread reads them.
  // A disconnected ESC refresh resets the ESC view as well.
  if (m_actEsc->isChecked()) return;
  m_link.m_nDezaState = DezaDisconnected;
  ResetCardView();
  m_link.m_nDeviceMode = ModeEsc;
  RefreshDeviceView();
  m_link.m_serial.ClosePort();
  m_actEsc->setChecked(true);
  m_actProgramCard->setChecked(false);
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceProgramCard() {
  // This mirrors OnDeviceEsc: the ESC view is reset here, and the refresh resets the card view
  // while the card is not identified.
  if (m_actProgramCard->isChecked()) return;
  m_link.m_nDezaState = DezaDisconnected;
  ResetEscView();
  m_link.m_nDeviceMode = ModeProgramCard;
  RefreshDeviceView();
  m_link.m_serial.ClosePort();
  m_actEsc->setChecked(false);
  m_actProgramCard->setChecked(true);
}

// The action toggles rather than switching. Example: unchecked means m_bFixMode becomes 1 and the
// mark is set. The port is closed and the state set to disconnected before the view is refreshed
// in the current mode.
void CVelbrookVevaroOrsanUsbDezaDlg::OnDeviceFixMode() {
  m_link.m_serial.ClosePort();
  const bool wasChecked = m_actFixMode->isChecked();
  m_link.m_bFixMode = wasChecked ? 0 : 1;
  m_link.m_nDezaState = DezaDisconnected;
  RefreshDeviceView();
  m_actFixMode->setChecked(!wasChecked);
}

// ---- Buttons ----------------------------------------------------------------

void CVelbrookVevaroOrsanUsbDezaDlg::OnCardSave() {
  // The button does nothing unless Program Card mode is chosen.
  if (m_link.m_nDeviceMode != ModeProgramCard) return;
  StartWorker();
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnEscSave() {
  if (m_link.m_nDeviceMode != ModeEsc) return;
  const SIdentity id = m_link.Identity();
  // An empty model on either side skips the warning. If both are known and differ, answering No
  // leaves without starting the worker.
  if (!id.m_strHwModel.empty() && !id.m_strSwModel.empty() && id.m_strHwModel != id.m_strSwModel) {
    if (ShowBox(Q(kModelMismatch), QStringLiteral("Warning"), MessageIcon::Exclamation,
                MessageButtons::YesNo) == MessageAnswer::No) {
      return;
    }
  }
  StartWorker();
}

void CVelbrookVevaroOrsanUsbDezaDlg::OnEscSelect() {
  // GetSelectedEscModel also marks the model selected and turns its face yellow. With nothing
  // picked, Select changes nothing.
  const QString model = GetSelectedEscModel();
  if (!model.isEmpty()) FillEscFirmwareList(model);
}

// While a transfer runs, nothing may close the port under it: the device
// commands wait until the worker is idle again.
void CVelbrookVevaroOrsanUsbDezaDlg::StartWorker() {
  // If StartUpdate refuses, the menu stays enabled and no polling starts.
  if (!m_updater.StartUpdate()) return;
  for (QAction* a : {m_actEsc, m_actProgramCard, m_actFixMode}) a->setEnabled(false);
  m_workerWatch->start();
}

// This runs every 50 ms while the worker is busy. On the first tick that finds it idle, it stops
// the timer and enables the device commands again.
void CVelbrookVevaroOrsanUsbDezaDlg::WatchWorker() {
  if (m_updater.WorkerRunning()) return;
  m_workerWatch->stop();
  for (QAction* a : {m_actEsc, m_actProgramCard, m_actFixMode}) a->setEnabled(true);
}

// ---- The device view --------------------------------------------------------

void CVelbrookVevaroOrsanUsbDezaDlg::RefreshDeviceView() {
  // This can be called from any thread. On the GUI thread it refreshes at once, and elsewhere it
  // waits until the GUI thread has run it. Once Shutdown has closed the hand-over, it does
  // nothing.
  m_handOver.Run([this] { RefreshOnGuiThread(); });
}

// The view is chosen from the mode and whether the device is identified. With any mode other than
// ESC or program card, nothing is touched.
void CVelbrookVevaroOrsanUsbDezaDlg::RefreshOnGuiThread() {
  const std::uint8_t mode = m_link.m_nDeviceMode;
  const bool identified = m_link.m_nDezaState == DezaIdentified;
  const SIdentity id = m_link.Identity();
  if (mode == ModeEsc && !identified) {
    ResetEscView();
    ShowStatus(QStringLiteral("Please Connect to Program Card + ESC"));
  } else if (mode == ModeEsc) {
    // The software model wins when both models are set. Example: the software model is empty and
    // the hardware model is not, so the hardware model is looked up in the list.
    const std::u16string& model = !id.m_strSwModel.empty() ? id.m_strSwModel : id.m_strHwModel;
    if (model.empty()) {
      ResetEscView();
    } else {
      m_cbEscModel->SelectExact(Q(model));
      // The firmware list is filled only when the list holds a selection after SelectExact.
      const QString chosen = GetSelectedEscModel();
      if (!chosen.isEmpty()) FillEscFirmwareList(chosen);
    }
    // Once identified, the ESC face turns yellow and shows the firmware name even when no model
    // was found.
    m_boxEsc->SetFace(kBmpEscYellow);
    m_lblEscStatus->setText(Q(id.m_strFwName));
    ShowStatus(QStringLiteral("Please Select ESC Firmware"));
  } else if (mode == ModeProgramCard && !identified) {
    ResetCardView();
    ShowStatus(QStringLiteral("Please Connect to Program Card"));
  } else if (mode == ModeProgramCard) {
    // The card's current firmware file is preselected in the card list.
    m_cbCardFirmware->SelectExact(Q(id.m_strFwFile));
    m_boxCard->SetFace(kBmpCardYellow);
    m_lblCardStatus->setText(Q(id.m_strFwName));
    ShowStatus(QStringLiteral("Please Select Program Card Firmware"));
  }
}

// Returns an empty string and leaves the model view as it was when the list has no selection.
QString CVelbrookVevaroOrsanUsbDezaDlg::GetSelectedEscModel() {
  const std::optional<QString> model = m_cbEscModel->SelectedText();
  if (!model) return {};
  m_bEscModelSelected = 1;
  m_boxEscModel->SetFace(kBmpModelYellow);
  m_lblEscModel->setText(*model);
  return *model;
}

void CVelbrookVevaroOrsanUsbDezaDlg::ResetEscView() {
  // Clearing the flag turns the model label's text back to yellow through LabelColours. The
  // firmware list is emptied because its entries belong to a model, and the prompt is then written
  // back as edit text.
  m_bEscModelSelected = 0;
  m_boxEscModel->SetFace(kBmpEscGrey);
  m_lblEscModel->setText(Q(kNoneSelected));
  m_cbEscModel->ClearSelection(Q(kPromptEscModel));
  m_boxEsc->SetFace(kBmpEscGrey);
  m_lblEscStatus->setText(Q(kDisconnected));
  m_cbEscFirmware->ResetContent();
  m_cbEscFirmware->setEditText(Q(kPromptEscFirmware));
}

// The old entries are replaced with the model's firmware files. Then the device's current firmware
// file is preselected when the link reports one.
void CVelbrookVevaroOrsanUsbDezaDlg::FillEscFirmwareList(const QString& model) {
  m_cbEscFirmware->ResetContent();
  for (const std::u16string& file : m_db.FillEscFirmwareList(model.toStdU16String())) {
    m_cbEscFirmware->AddSorted(Q(file));
  }
  const std::u16string fwFile = m_link.Identity().m_strFwFile;
  if (!fwFile.empty()) m_cbEscFirmware->SelectExact(Q(fwFile));
}

void CVelbrookVevaroOrsanUsbDezaDlg::ShowStatus(const QString& text) {
  // The label and the signal always carry the same text, and StatusText reads it back from the
  // label.
  m_lblStatus->setText(text);
  emit statusTextChanged(text);
}

QString CVelbrookVevaroOrsanUsbDezaDlg::StatusText() const { return m_lblStatus->text(); }

// ---- What the worker asks of the window -------------------------------------

std::optional<std::u16string> CVelbrookVevaroOrsanUsbDezaDlg::SelectedFirmware(FirmwareList list) {
  // This stays nullopt when the list has no selection or the hand-over is closed, because the
  // lambda then sets nothing or never runs.
  std::optional<std::u16string> entry;
  m_handOver.Run([&] {
    const CSortedComboBox* box = list == FirmwareList::ProgramCard ? m_cbCardFirmware : m_cbEscFirmware;
    if (const auto text = box->SelectedText()) entry = text->toStdU16String();
  });
  return entry;
}

void CVelbrookVevaroOrsanUsbDezaDlg::SetStatusText(const std::u16string& text) {
  // Capturing `text` by reference works with Run, which returns only after the work has run or
  // been dropped. Post would need its own copy.
  m_handOver.Run([&] { ShowStatus(Q(text)); });
}

MessageAnswer CVelbrookVevaroOrsanUsbDezaDlg::MessageBox(const std::u16string& text,
                                                         const std::u16string& caption,
                                                         MessageIcon icon, MessageButtons buttons) {
  // Unanswered (the window has gone) counts as the harmless answer.
  MessageAnswer answer = buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
  // The GUI thread writes answer inside the lambda, and it is read here only after Run's wait has
  // ended.
  m_handOver.Run([&] { answer = ShowBox(Q(text), Q(caption), icon, buttons); });
  return answer;
}

MessageAnswer CVelbrookVevaroOrsanUsbDezaDlg::ShowBox(const QString& text, const QString& caption,
                                                      MessageIcon icon, MessageButtons buttons) {
  return m_options.messageBox(this, text, caption, icon, buttons);
}

// ---- Shutdown ---------------------------------------------------------------

void CVelbrookVevaroOrsanUsbDezaDlg::WaitForWorkerServingEvents() {
  if (m_updater.WorkerRunning()) {
    // The worker may still show boxes and texts: the GUI thread keeps
    // serving them until the worker is idle.
    QEventLoop loop;
    // A nested event loop polls every 20 ms, so the GUI thread keeps draining hand-overs. A worker
    // blocked in Run on a box or status text can then finish. Waiting in WaitForWorker straight
    // away would leave that worker waiting on this thread.
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, &loop, [&] {
      if (!m_updater.WorkerRunning()) loop.quit();
    });
    poll.start();
    loop.exec();
  }
  m_updater.WaitForWorker();
}

void CVelbrookVevaroOrsanUsbDezaDlg::Shutdown() {
  // The flag makes a second call, such as the destructor's after an earlier shutdown, do nothing.
  if (m_bShutDown) return;
  m_bShutDown = true;
  WaitForWorkerServingEvents();
  // From here the monitor's last refreshes change nothing and wait for nothing.
  m_handOver.Close();
  m_link.StopMonitor();
  m_db.CloseProductDb();
  m_link.m_serial.ClosePort();
}

}  // namespace deza
