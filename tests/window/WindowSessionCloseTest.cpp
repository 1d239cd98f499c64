// Closing the window while an update is being written, without a toolkit:
// the window session against the in-memory controls, the shipped product
// database and firmware, and the device simulator on a pseudo-terminal. The
// test's thread is the window thread; it serves the hand-over as a front
// end's event loop would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/Text.h"
#include "sim/DeviceSimulator.h"
#include "tests/support/Products.h"
#include "tests/support/TestSupport.h"
#include "tests/window/FakeWindowControls.h"
#include "window/WindowSession.h"

namespace deza {

inline void PrintTo(const std::u16string& s, std::ostream* os) { *os << '"' << ToUtf8(s) << '"'; }

namespace {

using namespace std::chrono_literals;
using sim::DeviceSimulator;
using sim::FaultKind;
using sim::FaultRule;
using sim::SimConfig;
using sim::SimDevice;
using test::FakeWindowControls;

// What the parts are doing between two steps of the shutdown.
struct SParts {
  bool workerRunning;
  bool handOverClosed;
  bool monitorRunning;
  bool dbOpen;
  bool portOpen;
  friend bool operator==(const SParts&, const SParts&) = default;
};

std::ostream& operator<<(std::ostream& os, const SParts& p) {
  return os << "{worker " << p.workerRunning << ", hand-over closed " << p.handOverClosed << ", monitor "
            << p.monitorRunning << ", database " << p.dbOpen << ", port " << p.portOpen << "}";
}

// The controls, noting every status text and whether the window was closing.
class ClosingControls : public FakeWindowControls {
 public:
  void SetStatusText(const std::u16string& text) override {
    FakeWindowControls::SetStatusText(text);
    statusTexts.push_back(text);
  }
  MessageAnswer MessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon,
                           MessageButtons buttons) override {
    if (closing) boxesWhileClosing.push_back(text);
    return FakeWindowControls::MessageBox(text, caption, icon, buttons);
  }
  std::vector<std::u16string> statusTexts;
  std::vector<std::u16string> boxesWhileClosing;
  bool closing = false;
};

class WindowSessionCloseTest : public ::testing::Test {
 protected:
  void StartPacedEscUpdate(const std::vector<FaultRule>& faults) {
    SimConfig config;
    config.device = SimDevice::Esc;
    config.version = test::kVortexa;
    config.hasVersionAfterUpdate = true;
    config.versionAfterUpdate = test::kVortexaNew;
    config.paceLineRate = true;  // a few seconds on the wire
    m_sim = std::make_unique<DeviceSimulator>(config);

    SSessionOptions options;
    options.appDir = FromUtf8(test::DataDir().string() + "/");
    options.appName = u"VelbrookVevaroOrsanUsbDeza";
    options.fixedPort = m_sim->SlavePath();
    m_session = std::make_unique<CWindowSession>(m_ui, options, [this] { Wake(); });
    ASSERT_EQ(m_session->Start([] {}), std::nullopt);

    m_session->Window().OnDeviceEsc();
    ASSERT_TRUE(Serve([&] {
      return m_session->Link().Identified() && m_ui.status == u"Please Select ESC Firmware";
    }));
    ASSERT_TRUE(m_ui.UserSelects(ListBox::EscFirmware, u"VX60_V22"));
    for (const FaultRule& f : faults) m_sim->AddFault(f);
    m_session->Window().OnEscSave();
    ASSERT_TRUE(Serve([&] { return m_ui.status.rfind(u"ESC Firmware Save \u2026.", 0) == 0; }));
  }

  // Closes the window as a front end does, noting the parts after each step.
  void Close() {
    m_session->SetShutdownProbe([this] {
      CWindowSession& s = *m_session;
      m_steps.push_back({s.Updater().WorkerRunning(), s.HandOver().IsClosed(), s.Link().MonitorRunning(),
                         s.Db().IsOpen(), s.Link().m_serial.IsOpen()});
    });
    m_ui.closing = true;
    m_session->Shutdown([this] {
      if (m_session->Updater().WorkerRunning()) ++m_pumpsDuringUpdate;
      WaitForWake(20ms);
    });
    m_ui.closing = false;
  }

  void Wake() {
    std::lock_guard lock(m_wakeMutex);
    ++m_wakes;
    m_woken.notify_all();
  }
  void WaitForWake(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_wakeMutex);
    const int seen = m_wakes;
    m_woken.wait_for(lock, limit, [&] { return m_wakes != seen; });
  }
  // The window thread's event loop until `done` holds.
  bool Serve(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      m_session->DrainHandOver();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      WaitForWake(20ms);
    }
  }

  ClosingControls m_ui;
  std::unique_ptr<DeviceSimulator> m_sim;
  std::mutex m_wakeMutex;
  std::condition_variable m_woken;
  int m_wakes = 0;
  std::unique_ptr<CWindowSession> m_session;
  std::vector<SParts> m_steps;
  int m_pumpsDuringUpdate = 0;
};

// Shutdown waits for the update, then closes the hand-over, stops the
// monitor, closes the database and last the port.
const std::vector<SParts> kShutdownOrder = {
    {false, false, true, true, true},   // the update has ended; the monitor it resumed runs
    {false, true, true, true, true},    // the hand-over is closed
    {false, true, false, true, true},   // the monitor has stopped
    {false, true, false, false, true},  // the database is closed
    {false, true, false, false, false},  // the port is closed
};

TEST_F(WindowSessionCloseTest, ShutdownWaitsForTheUpdateThenStopsTheMonitorClosesTheDatabaseAndThePort) {
  ASSERT_NO_FATAL_FAILURE(StartPacedEscUpdate({}));
  Close();
  EXPECT_GT(m_pumpsDuringUpdate, 0) << "the window thread was served while the update ran";
  EXPECT_EQ(m_sim->UpdatesCompleted(), 1);
  EXPECT_EQ(m_ui.statusTexts.back(), u"ESC Firmware Save complete");
  EXPECT_TRUE(m_ui.boxes.empty());
  EXPECT_EQ(m_steps, kShutdownOrder);
}

TEST_F(WindowSessionCloseTest, ShutdownServesTheWorkersBoxBeforeItStopsAnything) {
  FaultRule hangUp;
  hangUp.kind = FaultKind::HangUp;
  hangUp.onRecord = true;
  hangUp.recordIndex = 30;
  ASSERT_NO_FATAL_FAILURE(StartPacedEscUpdate({hangUp}));
  Close();
  EXPECT_EQ(m_ui.boxesWhileClosing, std::vector<std::u16string>{u"Update Error: Data transfer error!"});
  ASSERT_EQ(m_steps.size(), kShutdownOrder.size());
  EXPECT_FALSE(m_steps[0].workerRunning);
  EXPECT_FALSE(m_steps[0].handOverClosed) << "the box was answered before the hand-over closed";
  EXPECT_FALSE(m_steps.back().monitorRunning);
  EXPECT_FALSE(m_steps.back().dbOpen);
}

// The close button and File > Exit while the update writes the device, and
// once it has ended.
TEST_F(WindowSessionCloseTest, TheWindowMayNotCloseWhileTheUpdateWritesAndMayOnceItHasEnded) {
  const std::u16string refusal =
      u"An update is running. Please wait until it has finished: closing now would leave the device half-written.";
  ASSERT_NO_FATAL_FAILURE(StartPacedEscUpdate({}));
  const SCloseVerdict during = m_session->MayClose();
  EXPECT_FALSE(during.mayClose);
  EXPECT_EQ(during.refusal, refusal);
  EXPECT_FALSE(m_session->ConfirmClose());
  ASSERT_EQ(m_ui.boxes.size(), 1u);
  EXPECT_EQ(m_ui.boxes[0].text, refusal);
  EXPECT_EQ(m_ui.boxes[0].caption, u"VelbrookVevaroOrsanUsbDeza");
  EXPECT_EQ(m_ui.boxes[0].icon, MessageIcon::Exclamation);
  EXPECT_EQ(m_ui.boxes[0].buttons, MessageButtons::Ok);
  EXPECT_FALSE(m_session->IsShutDown()) << "a refused close stops nothing";

  ASSERT_TRUE(Serve([&] { return !m_session->Updater().WorkerRunning(); }, 60s));
  EXPECT_EQ(m_sim->UpdatesCompleted(), 1);
  EXPECT_EQ(m_ui.statusTexts.back(), u"ESC Firmware Save complete");
  const SCloseVerdict after = m_session->MayClose();
  EXPECT_TRUE(after.mayClose);
  EXPECT_EQ(after.refusal, u"");
  EXPECT_TRUE(m_session->ConfirmClose());
  EXPECT_EQ(m_ui.boxes.size(), 1u) << "closing after the update shows no box";
}

}  // namespace
}  // namespace deza
