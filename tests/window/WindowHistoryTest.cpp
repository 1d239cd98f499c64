// The window session's share of the update history, without a toolkit: the
// session against the in-memory controls, the shipped product database and
// firmware, and the device simulator on a pseudo-terminal. The test's thread
// is the window thread and serves the hand-over as an event loop would.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "history/UpdateHistory.h"
#include "link/Text.h"
#include "sim/DeviceSimulator.h"
#include "tests/support/Products.h"
#include "tests/support/SimBuilders.h"
#include "tests/support/SimFaults.h"
#include "tests/support/TestSupport.h"
#include "tests/window/FakeWindowControls.h"
#include "update/MmcRecordFile.h"
#include "window/WindowSession.h"

namespace deza {

inline void PrintTo(const std::u16string& s, std::ostream* os) { *os << '"' << ToUtf8(s) << '"'; }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::DeviceSimulator;
using sim::FaultKind;
using test::FakeWindowControls;

const std::u16string kEscAdvice =
    u") failed while VX60_V21.mmc was being written. Keep the ESC connected and powered, choose Device > Fix Mode "
    u"and flash VX60_V21.mmc again.";

class WindowHistoryTest : public ::testing::Test {
 protected:
  // A history folder with a name outside ASCII, as a user's may be.
  fs::path Folder() const { return m_dir.path() / fs::path(u8"ユーザー データ") / "velbrook-deza"; }

  void StartSession(DeviceSimulator& sim, const fs::path& historyDir) {
    SSessionOptions options;
    options.appDir = FromUtf8(test::DataDir().string() + "/");
    options.appName = u"VelbrookVevaroOrsanUsbDeza";
    options.fixedPort = sim.SlavePath();
    options.historyDir = historyDir;
    m_session = std::make_unique<CWindowSession>(m_ui, options, [this] { Wake(); });
    ASSERT_EQ(m_session->Start([] {}), std::nullopt);
  }

  // Device > ESC, the file chosen, SAVE, and the run's end.
  void FlashEsc(const std::u16string& file) {
    m_session->Window().OnDeviceEsc();
    ASSERT_TRUE(Serve([&] { return m_session->Link().IdentifiedAfresh(); }));
    ASSERT_TRUE(Serve([&] { return m_ui.UserSelects(ListBox::EscFirmware, file); }));
    m_session->Window().OnEscSave();
    ASSERT_TRUE(Serve([&] { return !m_session->Updater().WorkerRunning(); }, 60s));
    m_session->DrainHandOver();
  }

  void Wake() {
    std::lock_guard lock(m_wakeMutex);
    ++m_wakes;
    m_woken.notify_all();
  }
  bool Serve(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      m_session->DrainHandOver();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::unique_lock lock(m_wakeMutex);
      const int seen = m_wakes;
      m_woken.wait_for(lock, 20ms, [&] { return m_wakes != seen; });
    }
  }

  test::TempDir m_dir;
  FakeWindowControls m_ui;
  std::mutex m_wakeMutex;
  std::condition_variable m_woken;
  int m_wakes = 0;
  std::unique_ptr<CWindowSession> m_session;
};

TEST_F(WindowHistoryTest, AnUpdateThroughTheWindowLeavesARowWithEveryField) {
  DeviceSimulator sim(test::WithUpdate(test::EscSim(1, test::kVortexa), test::kVortexaNew));
  ASSERT_NO_FATAL_FAILURE(StartSession(sim, Folder()));
  ASSERT_NO_FATAL_FAILURE(FlashEsc(u"VX60_V22"));
  EXPECT_EQ(sim.UpdatesCompleted(), 1);
  // The new firmware's name once the monitor has identified the ESC again.
  ASSERT_TRUE(Serve([&] {
    const auto rows = m_session->RecentUpdates(5);
    return rows.size() == 1 && !rows[0].firmware_after.empty();
  }));
  const SHistoryRow row = m_session->RecentUpdates(5).at(0);
  const fs::path file = test::DataDir() / "Firmware" / "VX60_V22.mmc";
  const FirmwareCheck sized = SizeMmcRecordFile(file);
  EXPECT_EQ(row.front_end, u"window");
  EXPECT_EQ(row.program_version, FromUtf8(DEZA_VERSION));
  EXPECT_EQ(row.database_version, u"PDB 2026.12.1");
  EXPECT_FALSE(row.os.empty());
  EXPECT_EQ(row.port, FromUtf8(sim.SlavePath()));
  EXPECT_EQ(row.device, u"esc");
  EXPECT_FALSE(row.fix_mode);
  EXPECT_EQ(row.hardware_model, u"Vortexa 60");
  EXPECT_EQ(row.firmware_before, u"Vortexa 60 V2.1 (VX60_V21)");
  EXPECT_EQ(row.firmware_file, u"VX60_V22.mmc");
  EXPECT_EQ(row.firmware_size, static_cast<std::int64_t>(fs::file_size(file)));
  EXPECT_EQ(row.firmware_sha256.size(), 64u);
  EXPECT_EQ(row.update_type, u"1");
  EXPECT_EQ(row.outcome, u"completed");
  EXPECT_EQ(row.message, u"ESC Firmware Save complete");
  EXPECT_EQ(row.bytes_sent, static_cast<std::int64_t>(sized.size));
  EXPECT_EQ(row.bytes_total, static_cast<std::int64_t>(sized.size));
  EXPECT_EQ(row.firmware_after, u"Vortexa 60 V2.2");
  EXPECT_FALSE(row.ended.empty());
  EXPECT_TRUE(fs::is_regular_file(Folder() / fs::path(ToUtf8(row.trace))));
  EXPECT_TRUE(m_ui.boxes.empty()) << "nothing to say about the history";
  m_session->Shutdown([] { std::this_thread::sleep_for(10ms); });
}

// After a failed update the next start says what to do, in the status line,
// once: choosing the ESC again does not repeat it.
TEST_F(WindowHistoryTest, AfterAFailedUpdateTheNextStartSaysOnceWhatToDo) {
  {
    DeviceSimulator refusing(test::EscSim(1, test::kVortexa));
    refusing.AddFault(test::WithByte(test::RecordFault(FaultKind::WrongAck, 2), 0x55));
    ASSERT_NO_FATAL_FAILURE(StartSession(refusing, Folder()));
    ASSERT_NO_FATAL_FAILURE(FlashEsc(u"VX60_V21"));
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, u"Update Error: Data transfer no ack!");
    m_session.reset();
  }
  const SHistoryRow failed = CUpdateHistory(Folder()).Recent(1).at(0);
  EXPECT_EQ(failed.outcome, u"failed");
  EXPECT_EQ(failed.step, u"record_no_ack");

  m_ui = FakeWindowControls{};
  DeviceSimulator sim(test::EscSim(1, test::kVortexa));
  ASSERT_NO_FATAL_FAILURE(StartSession(sim, Folder()));
  EXPECT_EQ(m_ui.status, u"The last ESC update (" + failed.started + kEscAdvice);
  m_session->Window().OnDeviceEsc();
  EXPECT_EQ(m_ui.status, u"Please Connect to Program Card + ESC") << "said once";
  m_session->Shutdown([] { std::this_thread::sleep_for(10ms); });
}

// Chosen in the Device menu, the guidance shows for the kind of device
// that broke off (here recorded by another copy once this one had started),
// and not for the other kind.
TEST_F(WindowHistoryTest, ChoosingTheDeviceKindThatBrokeOffShowsTheGuidance) {
  DeviceSimulator sim(test::CardSim());
  ASSERT_NO_FATAL_FAILURE(StartSession(sim, Folder()));
  EXPECT_EQ(m_ui.status, u"Please select a device from the menu");
  CUpdateHistory history(Folder());
  SHistoryRow row;
  row.started = u"2026-12-13T03:10:00Z";
  row.device = u"esc";
  row.outcome = u"failed";
  row.firmware_file = u"VX60_V21.mmc";
  ASSERT_TRUE(history.Insert(row).has_value());
  m_session->Window().OnDeviceProgramCard();
  EXPECT_EQ(m_ui.status, u"Please Connect to Program Card");
  m_session->Window().OnDeviceEsc();
  EXPECT_EQ(m_ui.status, u"The last ESC update (2026-12-13T03:10:00Z" + kEscAdvice);
  m_session->Shutdown([] { std::this_thread::sleep_for(10ms); });
}

TEST_F(WindowHistoryTest, TheBugReportIsWrittenOffTheWindowThreadAndItsEndToldOnIt) {
  DeviceSimulator sim(test::EscSim(1, test::kVortexa));
  ASSERT_NO_FATAL_FAILURE(StartSession(sim, Folder()));
  ASSERT_NO_FATAL_FAILURE(FlashEsc(u"VX60_V22"));
  // A connection check before the report: its findings go into the bundle.
  ASSERT_TRUE(Serve([&] { return m_session->Link().Identified(); }));
  std::optional<SCheckReport> checked;
  ASSERT_TRUE(m_session->StartConnectionCheck([&](const SCheckReport& r) { checked = r; }));
  ASSERT_TRUE(Serve([&] { return checked.has_value(); }));
  const struct {
    const char* name;
    fs::path zip;
    std::u16string error;
  } cases[] = {
      {"written", m_dir / "report.zip", u""},
      {"no such folder", "/nonexistent-deza/report.zip", u"/nonexistent-deza/report.zip: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::u16string> told;
    std::thread::id toldOn;
    m_session->StartBugReport(c.zip, [&](const std::u16string& error) {
      told = error;
      toldOn = std::this_thread::get_id();
    });
    ASSERT_TRUE(Serve([&] { return told.has_value(); }));
    EXPECT_EQ(*told, c.error);
    EXPECT_EQ(toldOn, std::this_thread::get_id()) << "told on the window thread";
  }
  // The zip holds the run's row.
  const std::string listing = test::CommandOutput(
      "python3 -c 'import sys,zipfile,json\nz=zipfile.ZipFile(sys.argv[1])\n"
      "print(z.testzip(), sorted(z.namelist()), json.loads(z.read(\"history.json\"))[0][\"front_end\"],\n"
      "      json.loads(z.read(\"connection-check.json\"))[\"ok\"])' " +
      (m_dir / "report.zip").string());
  EXPECT_EQ(listing, "None ['about.txt', 'connection-check.json', 'history.json', 'ports.json'] window True\n");
  m_session->Shutdown([] { std::this_thread::sleep_for(10ms); });
}

// A history that cannot be written: both updates run, and one box says why.
TEST_F(WindowHistoryTest, AHistoryThatCannotBeWrittenIsToldOnceAndTheUpdatesRun) {
  test::WriteFile(m_dir / "not-a-folder", "a file where the folder goes");
  DeviceSimulator sim(test::EscSim(1, test::kVortexa));
  ASSERT_NO_FATAL_FAILURE(StartSession(sim, m_dir / "not-a-folder" / "velbrook-deza"));
  ASSERT_NO_FATAL_FAILURE(FlashEsc(u"VX60_V22"));
  ASSERT_TRUE(Serve([&] { return m_session->Link().IdentifiedAfresh(); }));
  m_session->Window().OnEscSave();
  ASSERT_TRUE(Serve([&] { return !m_session->Updater().WorkerRunning(); }, 60s));
  m_session->DrainHandOver();
  EXPECT_EQ(sim.UpdatesCompleted(), 2);
  ASSERT_EQ(m_ui.boxes.size(), 1u);
  EXPECT_TRUE(m_ui.boxes[0].text.starts_with(u"The update history could not be written: " +
                                             FromUtf8((m_dir / "not-a-folder").string())))
      << ToUtf8(m_ui.boxes[0].text);
  EXPECT_EQ(m_ui.boxes[0].icon, MessageIcon::Exclamation);
  EXPECT_TRUE(m_session->RecentUpdates(5).empty());
  m_session->Shutdown([] { std::this_thread::sleep_for(10ms); });
}

// Shutdown or log-off forced past the window's refusal: the update stops
// after its record with no box for anyone to answer, the port is closed, and
// the row says the run was stopped, not cut off.
TEST_F(WindowHistoryTest, ASystemSessionEndingAnywayStopsTheUpdateBetweenRecords) {
  sim::SimConfig paced = test::EscSim(1, test::kVortexa);
  paced.paceLineRate = true;
  DeviceSimulator sim(paced);
  ASSERT_NO_FATAL_FAILURE(StartSession(sim, Folder()));
  m_session->Window().OnDeviceEsc();
  ASSERT_TRUE(Serve([&] { return m_session->Link().IdentifiedAfresh(); }));
  ASSERT_TRUE(Serve([&] { return m_ui.UserSelects(ListBox::EscFirmware, u"VX60_V22"); }));
  m_session->Window().OnEscSave();
  ASSERT_TRUE(Serve([&] { return m_ui.status.ends_with(u"%") && !m_ui.status.ends_with(u" 0%"); }));
  ASSERT_TRUE(m_session->Updater().WorkerRunning()) << "the update ran too short for this test";

  m_session->EndWithTheSystemSession(4s);
  EXPECT_FALSE(m_session->Updater().WorkerRunning());
  EXPECT_TRUE(m_session->IsShutDown());
  EXPECT_FALSE(m_session->Link().m_serial.IsOpen());
  EXPECT_FALSE(m_session->Link().MonitorRunning());
  EXPECT_TRUE(m_ui.boxes.empty()) << "no one is left to answer a box";
  const std::vector<SHistoryRow> rows = m_session->RecentUpdates(5);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, u"stopped");
  EXPECT_EQ(rows[0].message, u"Update stopped by the user before the end!");
  EXPECT_GT(rows[0].bytes_sent, 0);
  EXPECT_LT(rows[0].bytes_sent, rows[0].bytes_total);
}

}  // namespace
}  // namespace deza
