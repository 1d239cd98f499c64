// The main window end to end: real widgets on the offscreen platform, the
// shipped product database and firmware, and the device simulator on a
// pseudo-terminal behind the monitor. Boxes are answered through the
// window's message-box hook. Faces are compared by their bitmap numbers.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <array>
#include <deque>

#include "app/qt/AboutDlg.h"
#include "app/qt/StaticControls.h"
#include "app/qt/VelbrookVevaroOrsanUsbDezaDlg.h"
#include "app/qt/xSkinButton.h"
#include "link/Text.h"
#include "sim/DeviceSimulator.h"
#include "tests/app/qt/QtTestApp.h"
#include "tests/support/SimBuilders.h"
#include "tests/support/TestSupport.h"

namespace deza::apptest {

using sim::DeviceSimulator;
using sim::FaultKind;
using sim::FaultRule;
using sim::SimConfig;
using sim::SimDevice;
using Version = std::array<std::uint8_t, 8>;
using test::WaitUntil;

using test::CardSim;
using test::EscSim;
using test::kCorvid;
using test::kCorvidNew;
using test::kKestrel;
using test::kKestrelNew;
using test::kMismatch;
using test::kVortexa;
using test::kVortexaNew;
using test::WithUpdate;

inline const QColor kDark(1, 1, 0);
inline const QColor kYellow(255, 242, 0);
inline const QString kWarning =
    "The selected firmware does not match the current device model, are you sure you want to "
    "update this firmware?";

struct Box {
  QString text;
  QString caption;
  MessageIcon icon;
  MessageButtons buttons;
  bool duringShutdown;
};

struct Status {
  QString text;
  qint64 atMs;
  bool deviceMenuEnabled;
};

inline std::u16string DataDir() { return FromUtf8(test::DataDir().string() + "/"); }

inline QStringList Entries(const QComboBox* box) {
  QStringList list;
  for (int i = 0; i < box->count(); ++i) list << box->itemText(i);
  return list;
}

inline QString Selected(const CSortedComboBox* box) { return box->SelectedText().value_or(QString()); }

class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (m_dlg) m_dlg->Shutdown();
  }

  // The window as the program opens it, the simulator (if any) behind it.
  bool Open(std::u16string appDir = DataDir(), std::string port = "/dev/null/no-bridge") {
    SDlgOptions options;
    options.appDir = std::move(appDir);
    options.appName = u"VelbrookVevaroOrsanUsbDeza";
    options.fixedPort = m_sim ? m_sim->SlavePath() : port;
    options.historyDir = m_historyDir;
    options.saveFile = m_saveFile;
    options.messageBox = [this](QWidget*, const QString& text, const QString& caption,
                                MessageIcon icon, MessageButtons buttons) {
      m_boxes.push_back({text, caption, icon, buttons, m_shuttingDown});
      // A box stays up a while, its event loop serving the window meanwhile.
      if (m_boxOpenMs > 0) QTest::qWait(m_boxOpenMs);
      if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
      if (m_answers.empty()) return MessageAnswer::No;
      const MessageAnswer a = m_answers.front();
      m_answers.pop_front();
      return a;
    };
    m_dlg = std::make_unique<CVelbrookVevaroOrsanUsbDezaDlg>(std::move(options));
    m_clock.start();
    QObject::connect(m_dlg.get(), &CVelbrookVevaroOrsanUsbDezaDlg::statusTextChanged, [this](const QString& t) {
      m_status.push_back({t, m_clock.elapsed(), m_dlg->m_actEsc->isEnabled() &&
                                                    m_dlg->m_actProgramCard->isEnabled() &&
                                                    m_dlg->m_actFixMode->isEnabled()});
    });
    return m_dlg->OnInitDialog();
  }

  void Plug(const SimConfig& config) { m_sim = std::make_unique<DeviceSimulator>(config); }

  bool ShowsStatus(const QString& text) { return m_dlg->StatusText() == text; }
  bool Identified() { return m_dlg->Link().State() == DezaIdentified; }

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
    m_sim->ResetRecording();
    ASSERT_TRUE(WaitUntil([&] { return m_sim->CommandCount(keepAlive) >= 2; }));
  }

  QString OpenAboutAndRead() {
    QString version;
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

  std::unique_ptr<DeviceSimulator> m_sim;
  std::unique_ptr<CVelbrookVevaroOrsanUsbDezaDlg> m_dlg;
  std::vector<Box> m_boxes;
  std::deque<MessageAnswer> m_answers;
  std::vector<Status> m_status;
  QElapsedTimer m_clock;
  QStringList m_aboutTexts;  // title, labels and buttons of the last About box
  int m_boxOpenMs = 0;
  bool m_shuttingDown = false;
  // Answers the save dialog; QFileDialog when empty.
  SaveFileHook m_saveFile;
  // The update history's folder: a fresh one, never the user's own.
  test::TempDir m_historyTemp;
  std::filesystem::path m_historyDir = m_historyTemp.path();
};

}  // namespace deza::apptest
