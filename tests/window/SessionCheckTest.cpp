// The window's connection check and its offer, without a toolkit: the window
// session against the in-memory controls and the device simulator on a
// pseudo-terminal. The test's thread is the window thread and serves the
// hand-over as a front end's event loop would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/Text.h"
#include "sim/DeviceSimulator.h"
#include "tests/support/SimBuilders.h"
#include "tests/support/SimFaults.h"
#include "tests/support/TestSupport.h"
#include "tests/window/FakeWindowControls.h"
#include "window/WindowSession.h"

namespace deza {

// Lets gtest show u16string values as UTF-8 text in failure messages.
inline void PrintTo(const std::u16string& s, std::ostream* os) { *os << '"' << ToUtf8(s) << '"'; }

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The test's thread plays the window thread: Serve drains the session's hand-over and sleeps until
// the next wake-up, and m_nowMs is the clock the session is given.
class SessionCheckTest : public ::testing::Test {
 protected:
  // The window started on `port`, the device chosen, its offer's clock the test's.
  void Open(const std::string& port) {
    SSessionOptions options;
    options.appDir = FromUtf8(test::DataDir().string() + "/");
    options.appName = u"VelbrookVevaroOrsanUsbDeza";
    options.fixedPort = port;
    // The session reads time only through this clock, so a test moves time forward by adding to
    // m_nowMs; it is atomic so the clock can be read on other threads while the test changes it.
    options.clock = [this] { return Clock::time_point(std::chrono::milliseconds(m_nowMs.load())); };
    m_session = std::make_unique<CWindowSession>(m_ui, options, [this] { Wake(); });
    // Start returns nullopt when it succeeds.
    ASSERT_EQ(m_session->Start([] {}), std::nullopt);
  }

  void Wake() {
    std::lock_guard lock(m_wakeMutex);
    ++m_wakes;
    m_woken.notify_all();
  }
  void WaitForWake(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_wakeMutex);
    // The count is taken under the lock, so only a wake-up that comes after the call ends the
    // wait; one that came earlier is missed, which the short limits in Serve allow for.
    const int seen = m_wakes;
    m_woken.wait_for(lock, limit, [&] { return m_wakes != seen; });
  }
  bool Serve(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    for (;;) {
      // Drains before testing done, so work handed over has run when done is checked; done is
      // tested before the time limit, so work that finishes just at the limit still counts.
      m_session->DrainHandOver();
      if (done()) return true;
      if (Clock::now() > end) return false;
      WaitForWake(20ms);
    }
  }
  // Lets the monitor make a few passes at the test clock's time.
  void LetPassesRun() { Serve([] { return false; }, 700ms); }

  test::FakeWindowControls m_ui;
  // Starts well above zero, so added offsets never bring the clock near its epoch.
  std::atomic<long long> m_nowMs{1'000'000};
  std::mutex m_wakeMutex;
  std::condition_variable m_woken;
  int m_wakes = 0;
  std::unique_ptr<CWindowSession> m_session;
};

TEST_F(SessionCheckTest, ASilentDeviceIsCheckedWithTheMonitorPausedAndResumedAfter) {
  sim::DeviceSimulator sim(test::CardSim());  // answers no ESC keep-alive
  Open(sim.SlavePath());
  m_session->Window().OnDeviceEsc();
  LetPassesRun();
  std::optional<SCheckReport> report;
  bool sawMonitorPaused = false;
  ASSERT_TRUE(m_session->StartConnectionCheck([&](const SCheckReport& r) { report = r; }));
  // A second start is refused while the first check runs, and its callback is never used.
  EXPECT_FALSE(m_session->StartConnectionCheck([](const SCheckReport&) {})) << "a check already runs";
  ASSERT_TRUE(Serve([&] {
    // Polled on every pass, to catch the short span when the check runs and the monitor does not.
    if (m_session->ConnectionCheckRunning() && !m_session->Link().MonitorRunning()) sawMonitorPaused = true;
    return report.has_value();
  }));
  EXPECT_FALSE(report->ok);
  ASSERT_FALSE(report->findings.empty());
  EXPECT_EQ(report->findings[0].id, "no-answer");
  EXPECT_TRUE(m_session->Link().MonitorRunning()) << "the monitor runs again after the check";
  EXPECT_FALSE(m_session->ConnectionCheckRunning());
  EXPECT_TRUE(sawMonitorPaused) << "the check opened the port beside a running monitor";
  // Once the first check has finished, a new one is accepted.
  EXPECT_TRUE(m_session->StartConnectionCheck([&](const SCheckReport& r) { report = r; })) << "and may run again";
  report.reset();
  ASSERT_TRUE(Serve([&] { return report.has_value(); }));
}

TEST_F(SessionCheckTest, AnIdentifiedDeviceIsAnsweredFromTheMonitorsState) {
  sim::DeviceSimulator sim(test::EscSim(1, test::kVortexa));
  Open(sim.SlavePath());
  m_session->Window().OnDeviceEsc();
  ASSERT_TRUE(Serve([&] { return m_session->Link().Identified(); }));
  // Keep-alives (0xd5) counted before the check; the check may add at most the two that the
  // monitor sends itself, so it does not probe the device again.
  const int keepAlivesBefore = sim.CommandCount(0xd5);
  std::optional<SCheckReport> report;
  ASSERT_TRUE(m_session->StartConnectionCheck([&](const SCheckReport& r) { report = r; }));
  ASSERT_TRUE(Serve([&] { return report.has_value(); }));
  EXPECT_TRUE(report->ok);
  EXPECT_EQ(report->findings.at(0).id, "device-answered");
  EXPECT_TRUE(m_session->Link().Identified()) << "the link the user sees is not disturbed";
  EXPECT_TRUE(m_session->Link().m_serial.IsOpen());
  EXPECT_LE(sim.CommandCount(0xd5) - keepAlivesBefore, 2) << "only the monitor's own keep-alives went out";
}

TEST_F(SessionCheckTest, ClosingTheWindowCutsARunningCheckShort) {
  sim::DeviceSimulator sim(test::CardSim());
  Open(sim.SlavePath());
  m_session->Window().OnDeviceEsc();
  bool called = false;
  ASSERT_TRUE(m_session->StartConnectionCheck([&](const SCheckReport&) { called = true; }));
  const auto start = Clock::now();
  // Shutdown gets the wait it uses between its steps; this one waits for a wake-up, at most 20 ms.
  m_session->Shutdown([this] { WaitForWake(20ms); });
  EXPECT_LT(Clock::now() - start, 1500ms);
  EXPECT_FALSE(m_session->Link().MonitorRunning()) << "a cut-short check does not restart the monitor";
  EXPECT_FALSE(m_session->Link().m_serial.IsOpen());
  EXPECT_FALSE(m_session->StartConnectionCheck([](const SCheckReport&) {})) << "no check after the shutdown";
  // Drains after the shutdown to show that the cut-short check's callback was never queued to run
  // later.
  m_session->DrainHandOver();
  EXPECT_FALSE(called);
}

TEST_F(SessionCheckTest, AMonitorThatDidNotRunIsNotStartedByTheCheck) {
  sim::DeviceSimulator sim(test::CardSim());
  SSessionOptions options;
  options.appDir = FromUtf8(test::DataDir().string() + "/");
  options.fixedPort = sim.SlavePath();
  // Start is never called, so the monitor has never run and the check reports that no device is
  // chosen.
  m_session = std::make_unique<CWindowSession>(m_ui, options, [this] { Wake(); });  // not started
  std::optional<SCheckReport> report;
  ASSERT_TRUE(m_session->StartConnectionCheck([&](const SCheckReport& r) { report = r; }));
  ASSERT_TRUE(Serve([&] { return report.has_value(); }));
  EXPECT_EQ(report->findings.at(0).id, "no-device-chosen");
  EXPECT_FALSE(m_session->Link().MonitorRunning());
}

// ---- the offer --------------------------------------------------------------

const std::u16string kOffered =
    u"Please Connect to Program Card + ESC\nNo answer yet? Help > Connection check... names the reason.";

// The offer's timing in test-clock time: 19.5 s after the choice there is no offer, at 20.5 s
// there is; 60 s more with the status put back does not bring it again; a new choice then shows it
// after 21 s.
TEST_F(SessionCheckTest, TheOfferComesAfterTwentySecondsWithoutAnAnswerOncePerChoice) {
  Open("/dev/deza-no-such-port");
  m_session->Window().OnDeviceEsc();
  LetPassesRun();
  m_nowMs += 19'500;
  LetPassesRun();
  EXPECT_EQ(m_ui.status, u"Please Connect to Program Card + ESC") << "not before 20 seconds";
  m_nowMs += 1'000;
  ASSERT_TRUE(Serve([&] { return m_ui.status == kOffered; }, 2s)) << ToUtf8(m_ui.status);
  // Once per choice: the status text put back, the offer does not return.
  m_ui.SetStatusText(u"Please Connect to Program Card + ESC");
  m_nowMs += 60'000;
  LetPassesRun();
  EXPECT_EQ(m_ui.status, u"Please Connect to Program Card + ESC");
  // A new choice starts the count again.
  m_session->Window().OnDeviceProgramCard();
  LetPassesRun();
  m_nowMs += 21'000;
  ASSERT_TRUE(Serve([&] {
    return m_ui.status == u"Please Connect to Program Card\nNo answer yet? Help > Connection check... names the reason.";
  }, 2s)) << ToUtf8(m_ui.status);
}

// With no device chosen, and later with a device identified, 60 s pass and the status shows no
// offer.
TEST_F(SessionCheckTest, NoOfferWhileTheDeviceIsIdentifiedOrNoneIsChosen) {
  sim::DeviceSimulator sim(test::EscSim(1, test::kVortexa));
  Open(sim.SlavePath());
  LetPassesRun();
  m_nowMs += 60'000;
  LetPassesRun();
  EXPECT_EQ(m_ui.status, u"Please select a device from the menu");
  m_session->Window().OnDeviceEsc();
  ASSERT_TRUE(Serve([&] { return m_session->Link().Identified(); }));
  m_nowMs += 60'000;
  LetPassesRun();
  EXPECT_EQ(m_ui.status, u"Please Select ESC Firmware");
}

}  // namespace
}  // namespace deza
