// The main window end to end: real widgets on the offscreen platform, the
// shipped product database and firmware, and the device simulator on a
// pseudo-terminal behind the monitor. Boxes are answered through the
// window's message-box hook.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <array>
#include <deque>

#include "app/AboutDlg.h"
#include "app/Faces.h"
#include "app/StaticControls.h"
#include "app/VelbrookVevaroOrsanUsbDezaDlg.h"
#include "app/xSkinButton.h"
#include "deza/Text.h"
#include "sim/DeviceSimulator.h"
#include "tests/app/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace deza {
namespace {

using sim::DeviceSimulator;
using sim::FaultKind;
using sim::FaultRule;
using sim::SimConfig;
using sim::SimDevice;
using Version = std::array<std::uint8_t, 8>;
using test::WaitUntil;

constexpr Version kVortexa = {3, 6, 2, 1, 1, 6, 1, 0};
constexpr Version kVortexaNew = {3, 6, 2, 2, 1, 6, 1, 0};
constexpr Version kCorvid = {5, 1, 9, 1, 1, 5, 0, 0};
constexpr Version kCorvidNew = {5, 1, 9, 1, 1, 6, 0, 0};
constexpr Version kMismatch = {4, 5, 2, 9, 1, 8, 7, 0};  // firmware Talon 45 on a Kestrel X8

// Label text colours the tests compare with: kDark for a chosen or identified entry, kYellow for
// "None Selected" and "Disconnected".
const QColor kDark(1, 1, 0);
const QColor kYellow(255, 242, 0);
const QString kWarning =
    "The selected firmware does not match the current device model, are you sure you want to "
    "update this firmware?";

// One entry for each message box the window asks for, recorded in order before the hook answers.
// duringShutdown copies m_shuttingDown at that moment.
struct Box {
  QString text;
  QString caption;
  MessageIcon icon;
  MessageButtons buttons;
  bool duringShutdown;
};

// One entry for each statusTextChanged signal. atMs counts from Open. deviceMenuEnabled is true
// only when all three Device menu actions were enabled at that moment.
struct Status {
  QString text;
  qint64 atMs;
  bool deviceMenuEnabled;
};

// Only device and version are set. Every other SimConfig field keeps its default.
SimConfig Esc(Version version) {
  SimConfig c;
  c.device = SimDevice::Esc;
  c.version = version;
  return c;
}

SimConfig Card(Version version) {
  SimConfig c;
  c.device = SimDevice::ProgramCard;
  c.version = version;
  return c;
}

// The shipped data folder, with a trailing slash, in the form Open passes as appDir.
std::u16string DataDir() { return FromUtf8(test::DataDir().string() + "/"); }

QStringList Entries(const QComboBox* box) {
  QStringList list;
  for (int i = 0; i < box->count(); ++i) list << box->itemText(i);
  return list;
}

// Yields an empty string when nothing is selected, so the tables write "" for no selection.
QString Selected(const CSortedComboBox* box) { return box->SelectedText().value_or(QString()); }

class WindowTest : public ::testing::Test {
 protected:
  // Shutdown runs while the simulator still exists. Afterwards m_dlg, declared after m_sim, is
  // destroyed before it.
  void TearDown() override {
    if (m_dlg) m_dlg->Shutdown();
  }

  // The window as the program opens it, the simulator (if any) behind it.
  bool Open(std::u16string appDir = DataDir(), std::string port = "/dev/null/no-bridge") {
    SDlgOptions options;
    options.appDir = std::move(appDir);
    options.appName = u"VelbrookVevaroOrsanUsbDeza";
    // Without a simulator, the default port lies below /dev/null, which is no directory. The
    // monitor can never open it, so nothing is identified.
    options.fixedPort = m_sim ? m_sim->SlavePath() : port;
    options.messageBox = [this](QWidget*, const QString& text, const QString& caption,
                                MessageIcon icon, MessageButtons buttons) {
      m_boxes.push_back({text, caption, icon, buttons, m_shuttingDown});
      // A box stays up a while, its event loop serving the window meanwhile.
      if (m_boxOpenMs > 0) QTest::qWait(m_boxOpenMs);
      // Boxes with only OK get Ok. Questions take the queued answers front to back, and get No
      // once the queue is empty.
      if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
      if (m_answers.empty()) return MessageAnswer::No;
      const MessageAnswer a = m_answers.front();
      m_answers.pop_front();
      return a;
    };
    m_dlg = std::make_unique<CVelbrookVevaroOrsanUsbDezaDlg>(std::move(options));
    // Started after construction but before OnInitDialog, so atMs also covers the start-up status
    // texts.
    m_clock.start();
    // The Device menu state is read at each change, which lets the update tests check that the
    // menu is off while the worker runs.
    QObject::connect(m_dlg.get(), &CVelbrookVevaroOrsanUsbDezaDlg::statusTextChanged, [this](const QString& t) {
      m_status.push_back({t, m_clock.elapsed(), m_dlg->m_actEsc->isEnabled() &&
                                                    m_dlg->m_actProgramCard->isEnabled() &&
                                                    m_dlg->m_actFixMode->isEnabled()});
    });
    // False when start-up stops early, as in the database failure test.
    return m_dlg->OnInitDialog();
  }

  // Must come before Open, which reads m_sim to pick the port.
  void Plug(const SimConfig& config) { m_sim = std::make_unique<DeviceSimulator>(config); }

  bool ShowsStatus(const QString& text) { return m_dlg->StatusText() == text; }
  bool Identified() { return m_dlg->Link().m_nDezaState == DezaIdentified; }

  // Selecting the device through the menu; the monitor identifies it.
  void ChooseEscAndWait() {
    m_dlg->m_actEsc->trigger();
    ASSERT_TRUE(WaitUntil([&] { return Identified() && ShowsStatus("Please Select ESC Firmware"); }));
  }
  void ChooseCardAndWait() {
    m_dlg->m_actProgramCard->trigger();
    ASSERT_TRUE(WaitUntil([&] { return Identified() && ShowsStatus("Please Select Program Card Firmware"); }));
  }

  // The device stays silent to the keep-alive until Answer() is called, so
  // the user can choose in the lists before it is identified.
  void HoldDevice(std::uint8_t keepAlive) {
    // A Silence fault on the keep-alive command byte leaves the device unanswered until
    // ClearFaults.
    FaultRule r;
    r.kind = FaultKind::Silence;
    r.command = keepAlive;
    m_sim->AddFault(r);
  }

  // Chooses a device mode while the device is held, and waits until the link
  // has settled: a monitor pass that opened the port just before the menu
  // handler closed it fails its next keep-alive and refreshes the view, which
  // rightly resets what the user chose meanwhile. Two held keep-alives seen
  // after the choice mean every such refresh is behind us.
  void ChooseHeld(QAction* mode, std::uint8_t keepAlive) {
    mode->trigger();
    // Recording restarts after the trigger, so CommandCount counts only keep-alives sent after the
    // choice.
    m_sim->ResetRecording();
    ASSERT_TRUE(WaitUntil([&] { return m_sim->CommandCount(keepAlive) >= 2; }));
  }

  QString OpenAboutAndRead() {
    QString version;
    // The zero-delay timer fires inside the About box's modal loop that OnHelpAbout starts.
    // Accepting the dialog ends that loop and lets OnHelpAbout return with version filled in.
    QTimer::singleShot(0, [&] {
      auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (auto* a = dynamic_cast<CAboutDlg*>(about)) {
        version = a->DatabaseVersionText();
        m_aboutTexts = QStringList{a->windowTitle()};
        for (const QLabel* label : a->findChildren<QLabel*>()) m_aboutTexts << label->text();
        for (const QAbstractButton* button : a->findChildren<QAbstractButton*>()) m_aboutTexts << button->text();
        a->accept();
      }
    });
    m_dlg->OnHelpAbout();
    return version;
  }

  QStringList StatusTexts() const {
    QStringList list;
    for (const Status& s : m_status) list << s.text;
    return list;
  }

  // Declared before m_dlg, so it is destroyed after the window.
  std::unique_ptr<DeviceSimulator> m_sim;
  std::unique_ptr<CVelbrookVevaroOrsanUsbDezaDlg> m_dlg;
  std::vector<Box> m_boxes;
  std::deque<MessageAnswer> m_answers;
  std::vector<Status> m_status;
  QElapsedTimer m_clock;
  QStringList m_aboutTexts;  // title, labels and buttons of the last About box
  // How long the hook runs the event loop (QTest::qWait) before answering. 0 answers at once.
  int m_boxOpenMs = 0;
  // Set only by CloseWindow around Shutdown.
  bool m_shuttingDown = false;
};

// ---- Start-up -----------------------------------------------------------------

TEST_F(WindowTest, DatabaseFailuresShowTheErrorAndEndTheWindowWithoutMonitor) {
  struct Case {
    bool folderInsteadOfFile;
    const char* text;
  };
  // With an empty folder there is no ProductData.db. A folder of that name exists but cannot be
  // opened as the database.
  for (const Case& c : {Case{false, "The database is lost, please reinstall the program!"},
                        Case{true, "Failed to open the database!"}}) {
    SCOPED_TRACE(c.text);
    test::TempDir dir;
    if (c.folderInsteadOfFile) std::filesystem::create_directory(dir / "ProductData.db");
    m_boxes.clear();
    EXPECT_FALSE(Open(FromUtf8(dir.path().string() + "/")));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, c.text);
    EXPECT_EQ(m_boxes[0].caption, "Error");
    EXPECT_EQ(m_boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(m_boxes[0].buttons, MessageButtons::Ok);
    EXPECT_FALSE(m_dlg->Link().MonitorRunning());
    EXPECT_EQ(m_dlg->result(), 1);
    EXPECT_TRUE(m_dlg->windowTitle().isEmpty()) << "the later start-up steps never ran";
    EXPECT_EQ(m_dlg->m_cbEscModel->count(), 0);
    // Closed and dropped in each round, so the next case starts a fresh window and a fresh box
    // list.
    m_dlg->Shutdown();
    m_dlg.reset();
  }
}

TEST_F(WindowTest, WrongKeyStartsWithEmptyListsAndNoDatabaseVersion) {
  // This start-up raises no box and starts the monitor, yet the lists stay empty and the About box
  // shows an empty database version.
  ASSERT_TRUE(Open(FromUtf8(DEZA_WRONGKEY_DIR)));
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_TRUE(m_dlg->Link().MonitorRunning());
  EXPECT_EQ(m_dlg->m_cbCardFirmware->count(), 0);
  EXPECT_EQ(m_dlg->m_cbEscModel->count(), 0);
  EXPECT_EQ(OpenAboutAndRead(), "");
}

TEST_F(WindowTest, StartShowsTheFirstRowOfTheTable) {
  ASSERT_TRUE(Open());
  auto& d = *m_dlg;
  EXPECT_EQ(d.windowTitle(), "Velbrook Vevaro ORSAN USB Deza");
  // The client area keeps 600 by 505 both before and after the window is shown.
  EXPECT_EQ(d.ClientArea()->size(), QSize(600, 505));
  EXPECT_FALSE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.ClientArea()->size(), QSize(600, 505)) << "the menu bar sits above the client area";
  EXPECT_EQ(d.minimumSize(), d.maximumSize()) << "not resizable";

  EXPECT_TRUE(d.Link().MonitorRunning());
  EXPECT_EQ(d.Link().m_nDeviceMode, ModeNone);
  EXPECT_EQ(d.m_lblVersion->text(), "V3.3");
  EXPECT_EQ(d.m_boxCard->Face(), kBmpCardGrey);
  EXPECT_EQ(d.m_boxEscModel->Face(), kBmpModelGrey);
  EXPECT_EQ(d.m_boxEsc->Face(), kBmpEscGrey);
  EXPECT_EQ(d.m_lblCardStatus->text(), "Disconnected");
  EXPECT_EQ(d.m_lblEscModel->text(), "None Selected");
  EXPECT_EQ(d.m_lblEscStatus->text(), "Disconnected");
  for (CStaticText* l : {d.m_lblCardStatus, d.m_lblEscModel, d.m_lblEscStatus}) {
    EXPECT_EQ(l->Colours().text, kYellow);
    EXPECT_FALSE(l->Colours().whiteBackground);
  }
  EXPECT_EQ(d.m_lblStatus->Colours().text, QColor(8, 22, 29));
  EXPECT_TRUE(d.m_lblStatus->Colours().whiteBackground);
  EXPECT_EQ(d.StatusText(), "Please select a device from the menu");

  // The shipped products, sorted however the database returns them.
  EXPECT_EQ(Entries(d.m_cbCardFirmware), QStringList({"CVC_V15", "CVC_V16"}));
  EXPECT_EQ(Entries(d.m_cbEscModel), QStringList({"Kestrel X8", "Talon 45", "Vortexa 60"}));
  EXPECT_EQ(d.m_cbEscFirmware->count(), 0);
  EXPECT_EQ(d.m_cbCardFirmware->currentIndex(), -1);
  EXPECT_EQ(d.m_cbEscModel->currentIndex(), -1);
  EXPECT_EQ(d.m_cbCardFirmware->currentText(), "Select Program Card Firmware");
  EXPECT_EQ(d.m_cbEscModel->currentText(), "Select ESC Model");
  EXPECT_EQ(d.m_cbEscFirmware->currentText(), "Select ESC Firmware");
  for (QAction* a : {d.m_actEsc, d.m_actProgramCard, d.m_actFixMode}) EXPECT_FALSE(a->isChecked());

  const QString version = QString::fromStdU16String(d.Window().DbVersion().m_strDbVersion);
  EXPECT_FALSE(version.isEmpty());
  EXPECT_EQ(OpenAboutAndRead(), version);
  // Repeated to show the About box does not read the database again.
  EXPECT_EQ(OpenAboutAndRead(), version) << "read once at start-up, the same every time";
  for (const QString& text : {QString::fromUtf8("\u5173\u4e8e VelbrookVevaroOrsanUsbDeza"),
                              QString::fromUtf8("Velbrook Vevaro ORSAN USB Deza\uff0c\u7248\u672c 1.0"),
                              QString("Database :"), QString("OK"), version}) {
    EXPECT_TRUE(m_aboutTexts.contains(text)) << text.toStdString() << " not in " << m_aboutTexts.join(" | ").toStdString();
  }
}

TEST_F(WindowTest, ComboBoxesKeepEntriesSortedAndTypingSelectsNothing) {
  ASSERT_TRUE(Open());
  CSortedComboBox* list = m_dlg->m_cbEscFirmware;
  for (const char* e : {"beta", "Alpha", "delta", "alpha", "Gamma"}) list->AddSorted(e);
  // Entries are ordered without regard to case ("delta" before "Gamma"). Adding entries leaves the
  // current index at -1.
  EXPECT_EQ(Entries(list), QStringList({"Alpha", "alpha", "beta", "delta", "Gamma"}));
  EXPECT_EQ(list->currentIndex(), -1);

  // Typing a whole entry's name, then leaving the field, selects nothing.
  CSortedComboBox* models = m_dlg->m_cbEscModel;
  m_dlg->show();
  models->setFocus();
  models->lineEdit()->clear();
  QTest::keyClicks(models->lineEdit(), "Talon 45");
  m_dlg->m_cbCardFirmware->setFocus();
  // The short wait lets the focus change be handled before the index is checked.
  QTest::qWait(10);
  EXPECT_EQ(models->currentIndex(), -1);
  EXPECT_EQ(models->currentText(), "Talon 45");

  // A selection the user types over is gone.
  ASSERT_TRUE(models->SelectExact("Kestrel X8"));
  // A single typed character is enough to drop a selection made by SelectExact.
  QTest::keyClicks(models->lineEdit(), "9");
  EXPECT_EQ(models->currentIndex(), -1);

  // Enter in a list's text field stays there; elsewhere it ends the window.
  models->setFocus();
  QTest::keyClick(models->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(m_dlg->isVisible());
  EXPECT_EQ(models->currentIndex(), -1);
  m_dlg->m_btnEscSelect->setFocus();
  QTest::keyClick(m_dlg->m_btnEscSelect, Qt::Key_Return);
  EXPECT_FALSE(m_dlg->isVisible());
  EXPECT_EQ(m_dlg->result(), 1);
}

// ---- The rows of the window table ---------------------------------------------

TEST_F(WindowTest, DisconnectedRowsOfBothModes) {
  ASSERT_TRUE(Open());  // the port does not exist: nothing is ever identified
  auto& d = *m_dlg;
  // The model is chosen and its firmware loaded before the mode change. The expectations below
  // show that choosing ESC mode clears both the model choice and the firmware list.
  d.m_cbEscModel->SelectExact("Talon 45");
  d.OnEscSelect();
  d.m_cbCardFirmware->SelectExact("CVC_V15");

  d.m_actEsc->trigger();
  EXPECT_TRUE(d.m_actEsc->isChecked());
  EXPECT_FALSE(d.m_actProgramCard->isChecked());
  EXPECT_EQ(d.Link().m_nDeviceMode, ModeEsc);
  EXPECT_EQ(d.StatusText(), "Please Connect to Program Card + ESC");
  EXPECT_EQ(d.m_boxCard->Face(), kBmpCardGrey);
  EXPECT_EQ(d.m_boxEscModel->Face(), kBmpEscGrey);
  EXPECT_EQ(d.m_boxEsc->Face(), kBmpEscGrey);
  EXPECT_EQ(d.m_lblEscModel->text(), "None Selected");
  EXPECT_EQ(d.m_lblEscModel->Colours().text, kYellow);
  EXPECT_EQ(d.m_cbEscModel->currentIndex(), -1);
  EXPECT_EQ(d.m_cbEscModel->currentText(), "Select ESC Model");
  EXPECT_EQ(d.m_cbCardFirmware->currentIndex(), -1);
  EXPECT_EQ(d.m_cbCardFirmware->currentText(), "Select Program Card Firmware");
  EXPECT_EQ(d.m_cbEscFirmware->count(), 0);
  EXPECT_EQ(d.m_cbEscFirmware->currentText(), "Select ESC Firmware");

  d.m_actProgramCard->trigger();
  EXPECT_FALSE(d.m_actEsc->isChecked());
  EXPECT_TRUE(d.m_actProgramCard->isChecked());
  EXPECT_EQ(d.StatusText(), "Please Connect to Program Card");
  EXPECT_EQ(d.m_boxCard->Face(), kBmpCardGrey);
  EXPECT_EQ(d.m_lblCardStatus->text(), "Disconnected");
  EXPECT_EQ(d.m_boxEscModel->Face(), kBmpEscGrey);
  EXPECT_EQ(d.m_lblEscStatus->text(), "Disconnected");

  // SELECT works in Program Card mode too.
  d.m_cbEscModel->SelectExact("Kestrel X8");
  // SELECT fills the firmware list from the chosen model, here the three KX8 files.
  QTest::mouseClick(d.m_btnEscSelect, Qt::LeftButton);
  EXPECT_EQ(d.m_boxEscModel->Face(), kBmpModelYellow);
  EXPECT_EQ(d.m_lblEscModel->text(), "Kestrel X8");
  EXPECT_EQ(d.m_lblEscModel->Colours().text, kDark);
  EXPECT_EQ(Entries(d.m_cbEscFirmware), QStringList({"KX8_V09B", "KX8_V10", "KX8_V11"}));
}

TEST_F(WindowTest, TypingAModelAndPressingSelectDoesNothing) {
  ASSERT_TRUE(Open());
  auto& d = *m_dlg;
  d.show();
  d.m_cbEscModel->lineEdit()->clear();
  QTest::keyClicks(d.m_cbEscModel->lineEdit(), "Vortexa 60");
  QTest::mouseClick(d.m_btnEscSelect, Qt::LeftButton);
  EXPECT_EQ(d.m_cbEscModel->currentIndex(), -1);
  EXPECT_EQ(d.m_boxEscModel->Face(), kBmpModelGrey);
  EXPECT_EQ(d.m_lblEscModel->text(), "None Selected");
  EXPECT_EQ(d.m_cbEscFirmware->count(), 0);
  // Typed text that matches an entry selects nothing, so SELECT leaves every part of the model row
  // unchanged.
  EXPECT_EQ(d.Window().m_bEscModelSelected, 0);
}

TEST_F(WindowTest, FixModeInModeNoneFlipsOnlyItsMark) {
  ASSERT_TRUE(Open());
  auto& d = *m_dlg;
  d.m_actFixMode->trigger();
  EXPECT_TRUE(d.m_actFixMode->isChecked());
  // Fix mode changes only its flag and check mark. The status, faces and device mode stay as in
  // ModeNone.
  EXPECT_EQ(d.Link().m_bFixMode, 1);
  EXPECT_EQ(d.StatusText(), "Please select a device from the menu");
  EXPECT_EQ(d.m_boxEscModel->Face(), kBmpModelGrey);
  EXPECT_EQ(d.Link().m_nDeviceMode, ModeNone);
  d.m_actFixMode->trigger();
  EXPECT_FALSE(d.m_actFixMode->isChecked());
  EXPECT_EQ(d.Link().m_bFixMode, 0);
}

// One identified-ESC row: modelFace is the expected face of the model box, fwName the expected ESC
// status label, and firmwareList and selectedFirmware the expected contents of the firmware list.
struct EscRow {
  const char* name;
  Version version;
  const char* selectedModel;  // "" when the model part is reset
  int modelFace;
  const char* fwName;
  QStringList firmwareList;
  const char* selectedFirmware;
};

class EscRowTest : public WindowTest, public ::testing::WithParamInterface<EscRow> {};

TEST_P(EscRowTest, IdentifiedEscShowsItsRow) {
  const EscRow& row = GetParam();
  Plug(Esc(row.version));
  ASSERT_TRUE(Open());
  ChooseEscAndWait();
  auto& d = *m_dlg;
  EXPECT_EQ(Selected(d.m_cbEscModel), row.selectedModel);
  EXPECT_EQ(d.m_boxEscModel->Face(), row.modelFace);
  // *row.selectedModel is false for "", the row where the model part is reset to "None Selected".
  EXPECT_EQ(d.m_lblEscModel->text(), *row.selectedModel ? row.selectedModel : "None Selected");
  EXPECT_EQ(d.m_lblEscModel->Colours().text, *row.selectedModel ? kDark : kYellow);
  EXPECT_EQ(d.m_boxEsc->Face(), kBmpEscYellow);
  EXPECT_EQ(d.m_lblEscStatus->text(), row.fwName);
  EXPECT_EQ(d.m_lblEscStatus->Colours().text, kDark);
  EXPECT_EQ(Entries(d.m_cbEscFirmware), row.firmwareList);
  EXPECT_EQ(Selected(d.m_cbEscFirmware), row.selectedFirmware);
  EXPECT_EQ(d.m_boxCard->Face(), kBmpCardGrey);
  EXPECT_EQ(d.m_lblCardStatus->Colours().text, kYellow);

  // Choosing the checked mode again changes nothing and keeps the port open.
  d.m_actEsc->trigger();
  EXPECT_TRUE(d.Link().m_serial.IsOpen());
  EXPECT_EQ(d.Link().m_nDezaState, DezaIdentified);
  EXPECT_EQ(d.m_lblEscStatus->text(), row.fwName);
}

// FirmwareModelWins uses kMismatch, whose firmware names Talon 45 on Kestrel X8 hardware, so the
// model list follows the firmware. NeitherName matches nothing, so the model box turns back to the
// grey ESC face and the firmware list stays empty.
INSTANTIATE_TEST_SUITE_P(
    Rows, EscRowTest,
    ::testing::Values(
        EscRow{"BothNames", kVortexa, "Vortexa 60", kBmpModelYellow, "Vortexa 60 V2.1",
               {"VX60_V21", "VX60_V22"}, "VX60_V21"},
        // TL45_V29 is withdrawn: the model is known, the version is not.
        EscRow{"FirmwareModelWins", kMismatch, "Talon 45", kBmpModelYellow, "Unknown Version",
               {"TL45_V29", "TL45_V30"}, ""},
        EscRow{"UnknownVersion", {4, 5, 3, 7, 1, 4, 5, 3}, "Talon 45", kBmpModelYellow,
               "Unknown Version", {"TL45_V29", "TL45_V30"}, ""},
        EscRow{"NeitherName", {9, 9, 9, 9, 9, 9, 9, 9}, "", kBmpEscGrey, "Unknown Version", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, EscModelTheListLacksKeepsTheUsersSelection) {
  // The device is held until ClearFaults, so "Talon 45" is chosen before identification. The
  // device's own model is absent from the list, so the user's choice survives and only the status
  // label names the device.
  Plug(Esc({6, 12, 1, 0, 1, 12, 0, 1}));  // Marlin 120: a withdrawn model
  HoldDevice(0xD5);
  ASSERT_TRUE(Open());
  auto& d = *m_dlg;
  ChooseHeld(d.m_actEsc, 0xD5);
  d.m_cbEscModel->SelectExact("Talon 45");
  m_sim->ClearFaults();
  ASSERT_TRUE(WaitUntil([&] { return Identified() && ShowsStatus("Please Select ESC Firmware"); }));
  EXPECT_EQ(Selected(d.m_cbEscModel), "Talon 45");
  EXPECT_EQ(d.m_boxEscModel->Face(), kBmpModelYellow);
  EXPECT_EQ(d.m_lblEscModel->text(), "Talon 45");
  EXPECT_EQ(Entries(d.m_cbEscFirmware), QStringList({"TL45_V29", "TL45_V30"}));
  EXPECT_EQ(d.m_cbEscFirmware->currentIndex(), -1);
  EXPECT_EQ(d.m_lblEscStatus->text(), "Marlin 120 V1.0");
}

TEST_F(WindowTest, ProgramCardRows) {
  struct Case {
    Version version;
    const char* fwName;
    const char* selected;  // the user chose CVC_V16 before identification
  };
  // kCorvid's firmware is in the list, so identification replaces the user's CVC_V16 with CVC_V15.
  // The unknown version leaves the user's choice as it was.
  for (const Case& c : {Case{kCorvid, "Corvid Card V1.5", "CVC_V15"},
                        Case{{5, 1, 9, 1, 1, 7, 0, 0}, "Unknown Version", "CVC_V16"}}) {
    SCOPED_TRACE(c.fwName);
    Plug(Card(c.version));
    HoldDevice(0xD4);
    ASSERT_TRUE(Open());
    auto& d = *m_dlg;
    ChooseHeld(d.m_actProgramCard, 0xD4);
    d.m_cbCardFirmware->SelectExact("CVC_V16");
    m_sim->ClearFaults();
    ASSERT_TRUE(WaitUntil([&] { return Identified() && ShowsStatus("Please Select Program Card Firmware"); }));
    EXPECT_EQ(d.m_boxCard->Face(), kBmpCardYellow);
    EXPECT_EQ(d.m_lblCardStatus->text(), c.fwName);
    EXPECT_EQ(d.m_lblCardStatus->Colours().text, kDark);
    EXPECT_EQ(Selected(d.m_cbCardFirmware), c.selected);
    EXPECT_EQ(d.m_boxEscModel->Face(), kBmpEscGrey);
    EXPECT_EQ(d.m_boxEsc->Face(), kBmpEscGrey);
    EXPECT_EQ(d.m_lblEscStatus->Colours().text, kYellow);
    // The window goes first, then the simulator, so each case starts with a new port.
    m_dlg->Shutdown();
    m_dlg.reset();
    m_sim.reset();
  }
}

// ---- SAVE ---------------------------------------------------------------------

TEST_F(WindowTest, ModelMismatchAsksFirstAlsoAfterTheLinkDropped) {
  Plug(Esc(kMismatch));
  ASSERT_TRUE(Open());
  ChooseEscAndWait();
  auto& d = *m_dlg;

  m_answers = {MessageAnswer::No};
  QTest::mouseClick(d.m_btnEscSave, Qt::LeftButton);
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, kWarning);
  EXPECT_EQ(m_boxes[0].caption, "Warning");
  EXPECT_EQ(m_boxes[0].icon, MessageIcon::Exclamation);
  EXPECT_EQ(m_boxes[0].buttons, MessageButtons::YesNo);
  EXPECT_FALSE(d.Updater().WorkerRunning());
  // 300 ms gives the simulator time to see an update start that No must not have caused.
  QTest::qWait(300);
  EXPECT_EQ(m_sim->UpdatesStarted(), 0) << "No starts nothing";

  // After the hang-up the window falls back to the disconnected prompt. SAVE asks the mismatch
  // question again and, on Yes, reports the connection error as the third box.
  m_sim->HangUp();
  ASSERT_TRUE(WaitUntil([&] { return ShowsStatus("Please Connect to Program Card + ESC"); }));
  m_answers = {MessageAnswer::Yes};
  QTest::mouseClick(d.m_btnEscSave, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return m_boxes.size() == 3 && !d.Updater().WorkerRunning(); }));
  EXPECT_EQ(m_boxes[1].text, kWarning) << "the names stay set after the link drops";
  EXPECT_EQ(m_boxes[2].text, "ESC Connection Error!");
  EXPECT_EQ(m_boxes[2].caption, "Velbrook Vevaro ORSAN USB Deza");
  EXPECT_EQ(m_boxes[2].icon, MessageIcon::Error);
}

TEST_F(WindowTest, YesToTheMismatchWarningStartsTheUpdate) {
  Plug(Esc(kMismatch));
  ASSERT_TRUE(Open());
  ChooseEscAndWait();
  ASSERT_TRUE(m_dlg->m_cbEscFirmware->SelectExact("TL45_V30"));
  m_answers = {MessageAnswer::Yes};
  QTest::mouseClick(m_dlg->m_btnEscSave, Qt::LeftButton);
  // Checked right after the click: Yes starts the worker before mouseClick returns.
  EXPECT_TRUE(m_dlg->Updater().WorkerRunning());
  ASSERT_TRUE(WaitUntil([&] { return !m_dlg->Updater().WorkerRunning(); }));
  // The worker ran: the Kestrel X8 hardware takes the block update, and the
  // Talon's record file is no block file, which it says before touching the ESC.
  ASSERT_EQ(m_boxes.size(), 2u);
  EXPECT_EQ(m_boxes[1].text, "Invalid upgrade file!");
  EXPECT_EQ(m_sim->UpdatesStarted(), 0);
}

// progressPrefix is the status text before each percentage, complete the text after the last one,
// prompt the text after re-identification, and newFwName the status label once the device reports
// its new version.
struct UpdateCase {
  const char* name;
  SimConfig config;
  bool card;
  const char* firmware;
  const char* progressPrefix;
  const char* complete;
  const char* prompt;
  const char* newFwName;
};

class FullUpdateTest : public WindowTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(FullUpdateTest, UpdateThroughTheWindow) {
  const UpdateCase& c = GetParam();
  Plug(c.config);
  ASSERT_TRUE(Open());
  if (c.card) {
    ChooseCardAndWait();
  } else {
    ChooseEscAndWait();
  }
  auto& d = *m_dlg;
  CSortedComboBox* list = c.card ? d.m_cbCardFirmware : d.m_cbEscFirmware;
  ASSERT_TRUE(list->SelectExact(c.firmware));
  // Cleared so that the status list holds only the texts of this update.
  m_status.clear();

  QTest::mouseClick(c.card ? d.m_btnCardSave : d.m_btnEscSave, Qt::LeftButton);
  CStaticText* label = c.card ? d.m_lblCardStatus : d.m_lblEscStatus;
  ASSERT_TRUE(WaitUntil([&] { return label->text() == c.newFwName && !d.Updater().WorkerRunning(); }));
  ASSERT_TRUE(WaitUntil([&] { return d.m_actEsc->isEnabled(); }));
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_EQ(m_sim->UpdatesCompleted(), 1);

  // Percentages rising to 100, the completion text, then the new identification.
  const QStringList texts = StatusTexts();
  ASSERT_GE(texts.size(), 4);
  const int done = static_cast<int>(texts.indexOf(c.complete));
  ASSERT_GE(done, 2) << texts.join(" | ").toStdString();
  int last = 0;
  for (int i = 0; i < done; ++i) {
    ASSERT_TRUE(texts[i].startsWith(c.progressPrefix)) << texts[i].toStdString();
    const int pct = texts[i].mid(QString(c.progressPrefix).size()).chopped(1).toInt();
    EXPECT_GT(pct, last);
    last = pct;
    EXPECT_FALSE(m_status[i].deviceMenuEnabled) << "the Device menu is off while the worker runs";
  }
  EXPECT_EQ(last, 100);
  // After the progress texts come exactly two more: the completion text at index done and the
  // prompt at index done + 1.
  ASSERT_EQ(texts.size(), done + 2);
  EXPECT_EQ(texts[done + 1], c.prompt);
  EXPECT_GE(m_status[done + 1].atMs - m_status[done].atMs, 2000) << "the completion text stands 2000 ms";
  EXPECT_EQ(Selected(list), c.firmware) << "the new firmware is the device's own now";
  for (QAction* a : {d.m_actEsc, d.m_actProgramCard, d.m_actFixMode}) EXPECT_TRUE(a->isEnabled());
}

SimConfig WithUpdate(SimConfig c, Version after, int escType = 1) {
  c.hasVersionAfterUpdate = true;
  c.versionAfterUpdate = after;
  c.escUpdateType = escType;
  return c;
}

// EscWithErase uses update type 2 on a Kestrel X8 whose version changes from V1.0 to V1.1.
// ProgramCard's completion text is matched exactly as the window writes it.
INSTANTIATE_TEST_SUITE_P(
    Devices, FullUpdateTest,
    ::testing::Values(
        UpdateCase{"Esc", WithUpdate(Esc(kVortexa), kVortexaNew), false, "VX60_V22",
                   "ESC Firmware Save \u2026. ", "ESC Firmware Save complete",
                   "Please Select ESC Firmware", "Vortexa 60 V2.2"},
        UpdateCase{"EscWithErase", WithUpdate(Esc({2, 8, 1, 0, 1, 8, 2, 0}), {2, 8, 1, 1, 1, 8, 2, 0}, 2),
                   false, "KX8_V11", "ESC Firmware Save \u2026. ", "ESC Firmware Save complete",
                   "Please Select ESC Firmware", "Kestrel X8 V1.1"},
        UpdateCase{"ProgramCard", WithUpdate(Card(kCorvid), kCorvidNew), true, "CVC_V16",
                   "Program Card Firmware Save \u2026. ", "Program Card  Firmware Save complete",
                   "Please Select Program Card Firmware", "Corvid Card V1.6"}),
    [](const auto& info) { return std::string(info.param.name); });

// A transfer that fails half-way: the plain box with the update's caption,
// the window serving events while it is up, then the Device menu back, the
// device identified again, a mode change that takes, and a clean close.
class FailedUpdateTest : public WindowTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(FailedUpdateTest, TheWindowRecoversAndCloses) {
  const UpdateCase& c = GetParam();
  Plug(c.config);
  ASSERT_TRUE(Open());
  m_dlg->show();
  if (c.card) {
    ChooseCardAndWait();
  } else {
    ChooseEscAndWait();
  }
  auto& d = *m_dlg;
  ASSERT_TRUE((c.card ? d.m_cbCardFirmware : d.m_cbEscFirmware)->SelectExact(c.firmware));
  // The simulator acknowledges record index 1 with a wrong byte, so the transfer fails after its
  // first record.
  FaultRule noAck;
  noAck.kind = FaultKind::WrongAck;
  noAck.onRecord = true;
  noAck.recordIndex = 1;
  noAck.byte = 0x55;
  m_sim->AddFault(noAck);
  int ticksWhileBoxUp = 0;
  QTimer ticker;
  // Ticks every 10 ms are counted once a box has been recorded. With the hook waiting 200 ms, the
  // count can exceed 5 only if the window keeps handling events while the box is up.
  QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileBoxUp += m_boxes.empty() ? 0 : 1; });
  ticker.start(10);
  m_boxOpenMs = 200;
  m_status.clear();

  QTest::mouseClick(c.card ? d.m_btnCardSave : d.m_btnEscSave, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return !d.Updater().WorkerRunning(); }));
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, "Update Error: Data transfer no ack!");
  EXPECT_EQ(m_boxes[0].caption, "Velbrook Vevaro ORSAN USB Deza");
  EXPECT_EQ(m_boxes[0].icon, MessageIcon::None);
  EXPECT_GT(ticksWhileBoxUp, 5) << "the window serves its events while the box is up";
  EXPECT_EQ(m_sim->UpdatesCompleted(), 0);

  m_sim->ClearFaults();
  ASSERT_TRUE(WaitUntil([&] { return Identified() && ShowsStatus(c.prompt) && d.m_actEsc->isEnabled(); }));
  (c.card ? d.m_actEsc : d.m_actProgramCard)->trigger();
  EXPECT_EQ(d.StatusText(), c.card ? "Please Connect to Program Card + ESC" : "Please Connect to Program Card");
  d.OnFileExit();
  d.Shutdown();
  EXPECT_FALSE(d.isVisible());
  EXPECT_FALSE(d.Link().MonitorRunning());
  EXPECT_FALSE(d.Link().m_serial.IsOpen());
  EXPECT_EQ(m_boxes.size(), 1u);
}

// EscWithErase reports the same version after the update as before it, since no update completes
// here.
INSTANTIATE_TEST_SUITE_P(
    Devices, FailedUpdateTest,
    ::testing::Values(
        UpdateCase{"Esc", Esc(kVortexa), false, "VX60_V22", "", "", "Please Select ESC Firmware", ""},
        UpdateCase{"EscWithErase", WithUpdate(Esc({2, 8, 1, 0, 1, 8, 2, 0}), {2, 8, 1, 0, 1, 8, 2, 0}, 2), false,
                   "KX8_V11", "", "", "Please Select ESC Firmware", ""},
        UpdateCase{"ProgramCard", Card(kCorvid), true, "CVC_V16", "", "", "Please Select Program Card Firmware",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Closing while an update runs ---------------------------------------------

class CloseDuringUpdateTest : public WindowTest {
 protected:
  // Pacing at line rate keeps the transfer going for seconds, so the window can be closed while it
  // runs. The helper returns once the first progress text shows.
  void StartPacedEscUpdate(const std::vector<FaultRule>& faults) {
    SimConfig config = WithUpdate(Esc(kVortexa), kVortexaNew);
    config.paceLineRate = true;  // a few seconds on the wire
    Plug(config);
    ASSERT_TRUE(Open());
    m_dlg->show();
    ChooseEscAndWait();
    ASSERT_TRUE(m_dlg->m_cbEscFirmware->SelectExact("VX60_V22"));
    for (const FaultRule& f : faults) m_sim->AddFault(f);
    QTest::mouseClick(m_dlg->m_btnEscSave, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->StatusText().startsWith("ESC Firmware Save \u2026."); }));
  }

  // What the application does when the modal loop ends.
  void CloseWindow() {
    // m_shuttingDown is true only while Shutdown runs, marking the boxes the worker raises while
    // the window waits for it.
    m_dlg->OnFileExit();
    m_shuttingDown = true;
    m_dlg->Shutdown();
    m_shuttingDown = false;
  }
};

// Shutdown returns only once the worker has finished. By then the update has completed, its
// completion text has shown, and the monitor and port are closed.
TEST_F(CloseDuringUpdateTest, ShutdownWaitsForTheUpdateToEnd) {
  StartPacedEscUpdate({});
  CloseWindow();
  EXPECT_FALSE(m_dlg->isVisible());
  EXPECT_FALSE(m_dlg->Updater().WorkerRunning());
  EXPECT_FALSE(m_dlg->Link().MonitorRunning());
  EXPECT_FALSE(m_dlg->Link().m_serial.IsOpen());
  EXPECT_EQ(m_sim->UpdatesCompleted(), 1);
  EXPECT_TRUE(StatusTexts().contains("ESC Firmware Save complete"));
  EXPECT_TRUE(m_boxes.empty());
}

TEST_F(CloseDuringUpdateTest, ShutdownServesTheWorkersBoxUntilAnswered) {
  FaultRule hangUp;
  hangUp.kind = FaultKind::HangUp;
  hangUp.onRecord = true;
  // A hang-up on record 30 breaks the paced transfer partway through. The worker's error box
  // therefore comes up while Shutdown is waiting.
  hangUp.recordIndex = 30;
  StartPacedEscUpdate({hangUp});
  m_boxOpenMs = 300;  // the user reads the box before answering
  CloseWindow();
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, "Update Error: Data transfer error!");
  EXPECT_TRUE(m_boxes[0].duringShutdown) << "the box came up while the window was closing";
  EXPECT_FALSE(m_dlg->Updater().WorkerRunning());
  EXPECT_FALSE(m_dlg->Link().MonitorRunning());
}

}  // namespace
}  // namespace deza
