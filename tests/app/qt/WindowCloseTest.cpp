// Closing the window while an update is being written.
#include "tests/app/qt/WindowFixture.h"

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

  // What the application does when the modal loop ends.
  void CloseWindow() {
    m_dlg->OnFileExit();
    m_shuttingDown = true;
    m_dlg->Shutdown();
    m_shuttingDown = false;
  }
};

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
}  // namespace deza::apptest
