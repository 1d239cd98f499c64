// Closing the window while an update is being written: the window stays
// until the update has ended; a session that really ends (the OS ending it)
// waits for the update in its shutdown.
#include "tests/app/qt/WindowFixture.h"

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "app/qt/AboutDlg.h"
#include "app/qt/SessionEnd.h"

namespace deza::apptest {
namespace {

class CloseDuringUpdateTest : public WindowTest {
 protected:
  void StartPacedEscUpdate(const std::vector<FaultRule>& faults) {
    SimConfig config = WithUpdate(EscSim(1, kVortexa), kVortexaNew);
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

  // The window ends without asking, as when the OS ends the session.
  void EndSession() {
    m_dlg->hide();
    m_shuttingDown = true;
    m_dlg->Shutdown();
    m_shuttingDown = false;
  }
};

TEST_F(CloseDuringUpdateTest, ShutdownWaitsForTheUpdateToEnd) {
  StartPacedEscUpdate({});
  EndSession();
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
  hangUp.recordIndex = 30;
  StartPacedEscUpdate({hangUp});
  m_boxOpenMs = 300;  // the user reads the box before answering
  EndSession();
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, "Update Error: Data transfer error!");
  EXPECT_TRUE(m_boxes[0].duringShutdown) << "the box came up while the window was closing";
  EXPECT_FALSE(m_dlg->Updater().WorkerRunning());
  EXPECT_FALSE(m_dlg->Link().MonitorRunning());
}

// The ways a user closes the window, each tried while the update writes and
// again once it has ended.
struct CloseWay {
  const char* name;
  std::function<void(CVelbrookVevaroOrsanUsbDezaDlg&)> close;
  bool tellsWhy;  // answers with the box while the update runs
};

const std::vector<CloseWay> kCloseWays = {
    {"Escape", [](CVelbrookVevaroOrsanUsbDezaDlg& d) { QTest::keyClick(d.m_btnEscSelect, Qt::Key_Escape); }, false},
    {"Enter", [](CVelbrookVevaroOrsanUsbDezaDlg& d) { QTest::keyClick(d.m_btnEscSelect, Qt::Key_Return); }, false},
    {"the close button", [](CVelbrookVevaroOrsanUsbDezaDlg& d) { d.close(); }, true},
    {"File > Exit",
     [](CVelbrookVevaroOrsanUsbDezaDlg& d) {
       for (QAction* a : d.findChildren<QAction*>()) {
         if (a->text() == "Exit") a->trigger();
       }
     },
     true},
};

TEST_F(CloseDuringUpdateTest, TheWindowStaysWhileTheUpdateWritesAndClosesOnceItHasEnded) {
  const QString refusal =
      "An update is running. Please wait until it has finished: closing now would leave the device half-written.";
  StartPacedEscUpdate({});
  for (const CloseWay& way : kCloseWays) {
    SCOPED_TRACE(way.name);
    m_boxes.clear();
    way.close(*m_dlg);
    EXPECT_TRUE(m_dlg->isVisible());
    ASSERT_TRUE(m_dlg->Updater().WorkerRunning()) << "the update ran too short for this test";
    if (way.tellsWhy) {
      ASSERT_EQ(m_boxes.size(), 1u);
      EXPECT_EQ(m_boxes[0].text, refusal);
      EXPECT_EQ(m_boxes[0].caption, "VelbrookVevaroOrsanUsbDeza");
      EXPECT_EQ(m_boxes[0].icon, MessageIcon::Exclamation);
      EXPECT_EQ(m_boxes[0].buttons, MessageButtons::Ok);
    } else {
      EXPECT_TRUE(m_boxes.empty());
    }
  }
  m_boxes.clear();
  ASSERT_TRUE(WaitUntil([&] { return !m_dlg->Updater().WorkerRunning(); }, 60000));
  EXPECT_EQ(m_sim->UpdatesCompleted(), 1);
  EXPECT_TRUE(StatusTexts().contains("ESC Firmware Save complete"));
  EXPECT_TRUE(m_dlg->Link().MonitorRunning()) << "the window still runs";

  for (const CloseWay& way : kCloseWays) {
    SCOPED_TRACE(way.name);
    m_dlg->show();
    way.close(*m_dlg);
    EXPECT_FALSE(m_dlg->isVisible());
  }
  EXPECT_TRUE(m_boxes.empty());
}

// Shutdown (SIGTERM) or the terminal closing (SIGHUP) while the update
// writes and the About box is open: the update stops after its record with
// no box for anyone to answer, the port is closed, and the box and the
// window end.
class SessionEndSignalTest : public CloseDuringUpdateTest, public ::testing::WithParamInterface<int> {};

TEST_P(SessionEndSignalTest, StopsTheUpdateAfterItsRecordAndEndsEveryDialog) {
  StartPacedEscUpdate({});
  const auto watch = WatchSessionEnd([this] { m_dlg->OnSystemSessionEnd(); });
  bool aboutOpen = false;
  QTimer::singleShot(0, [&] {
    aboutOpen = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget()) != nullptr;
    ::kill(::getpid(), GetParam());
  });
  // Should the signal leave the box open, the test ends it and fails.
  bool leftOpen = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (auto* about = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
      leftOpen = true;
      about->reject();
    }
  });
  guard.start(15000);
  m_dlg->OnHelpAbout();  // returns once the About box has ended
  EXPECT_TRUE(aboutOpen);
  EXPECT_FALSE(leftOpen) << "the About box stayed open";
  EXPECT_TRUE(m_dlg->Session().IsShutDown());
  EXPECT_FALSE(m_dlg->isVisible());
  EXPECT_FALSE(m_dlg->Updater().WorkerRunning());
  EXPECT_EQ(m_dlg->Updater().LastResult().outcome, UpdateOutcome::Stopped);
  EXPECT_FALSE(m_dlg->Link().MonitorRunning());
  EXPECT_FALSE(m_dlg->Link().m_serial.IsOpen());
  EXPECT_TRUE(m_boxes.empty()) << "no one is left to answer a box";
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEndSignalTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

}  // namespace
}  // namespace deza::apptest
