// deza-soak: the connection monitor for many thousands of passes while the
// bridge comes and goes and the device falls silent and answers again, then
// a few hundred updates back to back, most of them failing in one of the
// ways a device fails, some succeeding. Reports open descriptors, threads
// and resident memory at the start and the end, and every anomaly; exits
// non-zero when there was one or when a resource grew.
//
// It runs the real libudev discovery against a fake CP210x, so it needs
// umockdev's preload library; it starts itself again under it when needed.
//
//   deza-soak [--passes N] [--updates N] [--success-every K]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/Text.h"
#include "tests/reliability/Harness.h"
#include "tests/support/FakeBridge.h"
#include "tests/support/TestSupport.h"

namespace deza {
namespace {

using namespace std::chrono_literals;
using sim::DeviceSimulator;
using sim::FaultKind;
using sim::FaultRule;
using Clock = std::chrono::steady_clock;

// One snapshot of the process read from /proc. fdTargets holds "number -> target" for each
// descriptor counted, so that growth can be shown descriptor by descriptor.
struct Resources {
  int fds = 0;
  int threads = 0;
  long rssKb = 0;
  std::vector<std::string> fdTargets;
};

// fds is the size of fdTargets, so the count and the listing always agree. If read_symlink fails,
// ec is set and the descriptor is still listed, with an empty target.
Resources Measure() {
  Resources r;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(e.path(), ec).string();
    // Skips the descriptor that directory_iterator itself holds open on /proc/self/fd, so
    // measuring does not count its own handle.
    if (target.find("/proc/") != std::string::npos && target.find("/fd") != std::string::npos) continue;
    r.fdTargets.push_back(e.path().filename().string() + " -> " + target);
  }
  r.fds = static_cast<int>(r.fdTargets.size());
  std::ifstream status("/proc/self/status");
  std::string key;
  // Reads the status file word by word. The number after the "Threads:" or "VmRSS:" word is its
  // value, with VmRSS in kB.
  while (status >> key) {
    if (key == "Threads:") status >> r.threads;
    if (key == "VmRSS:") status >> r.rssKb;
  }
  return r;
}

void Print(const char* when, const Resources& r) {
  std::printf("  %-28s fds %4d  threads %3d  rss %7ld kB\n", when, r.fds, r.threads, r.rssKb);
}

// With these defaults, 10000 passes are 50 cycles of 200 passes, and every 10th update is the
// successful one.
struct Options {
  int passes = 10000;
  int updates = 300;
  int successEvery = 10;
};

class Soak {
 public:
  explicit Soak(const Options& options) : m_options(options) {}

  int Run() {
    // A missing database exits with 2, which keeps it apart from 1, the code for anomalies or
    // growth.
    if (m_db.OpenProductDb(FromUtf8((test::DataDir() / "ProductData.db").string())) != DbOpenResult::Ok) {
      std::fprintf(stderr, "deza-soak: cannot open %s\n", (test::DataDir() / "ProductData.db").c_str());
      return 2;
    }
    // The bridge must exist first because the simulator is built on its master descriptor. The
    // link comes last, over the database and the recording UI.
    m_bridge = std::make_unique<test::FakeBridge>();
    m_sim = std::make_unique<DeviceSimulator>(m_config, m_bridge->MasterFd());
    m_link = std::make_unique<CDezaLink>(m_db, m_ui);
    m_link->SetDeviceMode(ModeEsc);

    std::printf("deza-soak: %d monitor passes, %d updates (every %dth succeeds)\n", m_options.passes,
                m_options.updates, m_options.successEvery);
    const Resources start = Measure();
    const auto t0 = Clock::now();
    // Passes drives the monitor by hand, one MonitorPass at a time. Updates then starts the
    // monitor running on its own.
    Passes();
    const Resources afterPasses = Measure();
    const auto t1 = Clock::now();
    Updates();
    // The monitor is stopped before the final measurement.
    m_link->StopMonitor();
    const Resources end = Measure();
    const auto t2 = Clock::now();

    std::printf("passes: %d in %.1f s: %d unplugs and replugs, %d silent spells; updates: %d in %.1f s: %d succeeded, %d failed as intended\n",
                m_passes, Seconds(t1 - t0), m_unplugs, m_silences, m_updatesRun, Seconds(t2 - t1), m_successes,
                m_failures);
    std::printf("resources:\n");
    Print("start", start);
    Print("after the first cycle", m_warm);
    Print("after the monitor passes", afterPasses);
    Print("after the updates", end);
    // Compared in the same state: identified, with the port open.
    const Resources& base = m_options.passes >= 200 ? m_warm : start;
    // Anomaly always returns true, so any growth check that fires leaves grew true. The growth is
    // also listed among the anomalies.
    bool grew = false;
    if (end.fds > base.fds) {
      grew = Anomaly("open descriptors grew from " + std::to_string(base.fds) + " to " + std::to_string(end.fds));
      for (const auto& fd : end.fdTargets) std::printf("  open at the end: %s\n", fd.c_str());
    }
    if (end.threads > base.threads) grew = Anomaly("threads grew from " + std::to_string(base.threads) + " to " + std::to_string(end.threads));
    // Allows 8192 kB of drift: with a base of 30000 kB, an end of 38192 passes and 38193 is
    // reported.
    if (end.rssKb > base.rssKb + 8192) grew = Anomaly("resident memory grew by " + std::to_string(end.rssKb - base.rssKb) + " kB");
    std::printf("anomalies: %zu\n", m_anomalies.size());
    for (const auto& a : m_anomalies) std::printf("  %s\n", a.c_str());
    return m_anomalies.empty() && !grew ? 0 : 1;
  }

 private:
  static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

  // The list is capped at 200 entries to bound memory, so the printed count never exceeds 200. The
  // true return lets a call double as a flag.
  bool Anomaly(const std::string& what) {
    if (m_anomalies.size() < 200) m_anomalies.push_back(what);
    return true;
  }

  // The simulator hangs up before the bridge disappears, so it stops using the master descriptor
  // first.
  void PullCable() {
    m_sim->HangUp();
    m_bridge->Unplug();
  }
  // The old simulator is destroyed before the replug because Replug gives a new master descriptor.
  // The new simulator is built with the same m_config.
  void PlugIn() {
    m_sim.reset();
    m_bridge->Replug();
    m_sim = std::make_unique<DeviceSimulator>(m_config, m_bridge->MasterFd());
  }

  // One cycle of 200 passes: answering, a silent spell of 10 passes,
  // answering, unplugged for 20 passes, plugged in again.
  enum class Phase { Answering, Silent, Unplugged };

  // sinceChange is 0 on the pass where the phase changed. A check applies only once enough passes
  // have gone by for the link to settle.
  void Pass(Phase phase, int sinceChange) {
    m_link->MonitorPass();
    ++m_passes;
    const auto state = m_link->State();
    const std::string at = "pass " + std::to_string(m_passes) + ": ";
    switch (phase) {
      case Phase::Answering:
        // Found, opened, identified: two passes; a silent spell ends in one.
        if (sinceChange >= 3 && state != DezaIdentified) {
          Anomaly(at + "device answering but link state " + std::to_string(state));
        }
        // The model is checked once per answering spell, at the first pass where identification is
        // due.
        if (sinceChange == 3 && state == DezaIdentified && m_link->Identity().m_strHwModel != u"Vortexa 60") {
          Anomaly(at + "identified as \"" + ToUtf8(m_link->Identity().m_strHwModel) + "\"");
        }
        break;
      case Phase::Silent:
        if (sinceChange >= 1 && state != DezaPortOpen) Anomaly(at + "silent device but link state " + std::to_string(state));
        break;
      case Phase::Unplugged:
        // Unplugged also requires the serial port to be closed, not only the state to read
        // disconnected.
        if (sinceChange >= 1 && (state != DezaDisconnected || m_link->m_serial.IsOpen())) {
          Anomaly(at + "bridge unplugged but link state " + std::to_string(state));
        }
        break;
    }
  }

  // Phases change at cycle offsets 100 (silence), 110 (answering), 160 (unplug) and 180 (replug),
  // so offsets 0 to 99 answer as the first spell.
  void Passes() {
    FaultRule silent;
    silent.kind = FaultKind::Silence;
    // Only the keep-alive command goes unanswered, so the link keeps the port open but loses the
    // device.
    silent.command = kCmdEscKeepAlive;
    Phase phase = Phase::Answering;
    int since = 0;
    for (int i = 0; i < m_options.passes; ++i) {
      const int inCycle = i % 200;
      if (inCycle == 100) {
        m_sim->AddFault(silent);
        phase = Phase::Silent;
        since = 0;
        ++m_silences;
      } else if (inCycle == 110) {
        m_sim->ClearFaults();
        phase = Phase::Answering;
        since = 0;
      } else if (inCycle == 160) {
        PullCable();
        phase = Phase::Unplugged;
        since = 0;
        ++m_unplugs;
      } else if (inCycle == 180) {
        PlugIn();
        phase = Phase::Answering;
        since = 0;
      }
      Pass(phase, since);
      // since is raised after the pass, so the pass that changes the phase sees 0.
      ++since;
      // The first cycle has opened, closed and reopened everything once;
      // libudev, umockdev and the database hold what they keep from then on.
      if (i == 199) m_warm = Measure();
    }
  }

  struct UpdateKind {
    const char* name;
    std::vector<FaultRule> faults;
    std::u16string message;  // empty: succeeds
    bool hangUp;
  };

  // byte defaults to 0 for faults that carry no byte.
  static FaultRule Rule(FaultKind kind, bool onRecord, std::uint8_t command, int record, std::uint8_t byte = 0) {
    FaultRule r;
    r.kind = kind;
    r.onRecord = onRecord;
    r.command = command;
    r.recordIndex = record;
    r.byte = byte;
    return r;
  }

  // Five kinds, picked by u modulo 5 among the updates that are neither the success nor the
  // hang-up.
  std::vector<UpdateKind> FailureKinds() const {
    return {
        {"prepare answered wrongly", {Rule(FaultKind::WrongReply, false, 0x39, -1, 0x62)},
         u"Update Error: TX=0x39, TX Timeover!", false},
        {"corrupted echo acknowledged", {Rule(FaultKind::CorruptEcho, true, 0, 1)},
         u"Update Error: Data transfer error!", false},
        {"wrong acknowledgement four times", {Rule(FaultKind::WrongAck, true, 0, 2, 0x5A)},
         u"Update Error: Data transfer no ack!", false},
        {"erase command answered wrongly", {Rule(FaultKind::WrongReply, false, 0x31, -1, 0x02)},
         u"Update Error: TX=0x31, TX Timeover!", false},
        {"record cut short", {Rule(FaultKind::ShortEcho, true, 0, 0)}, u"Update Error: Data transfer error!", false},
    };
  }

  // Waits up to 15 s for IdentifiedAfresh to become true.
  bool WaitIdentified() {
    return test::WaitUntil(
        [&] { return m_link->IdentifiedAfresh(); }, 15s);
  }

  void Updates() {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "Firmware");
    const test::Firmware fw = test::EscRecordFirmware("VX60_V22.mmc", {8, 8, 8});
    test::WriteFile(dir / "Firmware" / fw.name, fw.content);
    m_ui.selection = u"VX60_V22";
    // The firmware folder is passed with a trailing slash.
    CFirmwareUpdater updater(*m_link, m_ui, FromUtf8(dir.path().string() + "/"), u"deza-soak");
    // From here the monitor runs on its own, unlike during Passes.
    m_link->StartMonitor();
    const auto failures = FailureKinds();
    const UpdateKind success{"success", {}, u"", false};
    const UpdateKind hangUp{"cable pulled at a record", {Rule(FaultKind::HangUp, true, 0, 1)},
                            u"Update Error: Data transfer error!", true};
    for (int u = 0; u < m_options.updates; ++u) {
      const std::string at = "update " + std::to_string(u + 1) + ": ";
      if (!WaitIdentified()) {
        Anomaly(at + "device not identified before the update");
        continue;
      }
      // Success takes precedence, then hang-up. With successEvery 10: u=0, 10 and 50 succeed, u=25
      // and 75 pull the cable, and u=1 gets failures[1], the corrupted echo.
      const UpdateKind& kind = u % m_options.successEvery == 0 ? success
                               : u % 50 == 25                  ? hangUp
                                                               : failures[u % failures.size()];
      // Faults and recordings are cleared first, so AcknowledgedRecords counts only this update.
      m_sim->ClearFaults();
      m_sim->ResetRecording();
      for (const auto& f : kind.faults) m_sim->AddFault(f);
      // A success must add no message box; a failure must add exactly one, with exactly the
      // expected text.
      const auto boxesBefore = m_ui.Boxes().size();
      if (!updater.StartUpdate()) {
        Anomaly(at + "the worker did not start");
        continue;
      }
      updater.WaitForWorker();
      ++m_updatesRun;
      const auto boxes = m_ui.Boxes();
      const auto acked = m_sim->AcknowledgedRecords();
      if (kind.message.empty()) {
        if (boxes.size() != boxesBefore) {
          Anomaly(at + "success expected, got \"" + ToUtf8(boxes.back().text) + "\"");
        } else if (acked != fw.records) {
          Anomaly(at + "the device does not hold the whole file");
        } else {
          ++m_successes;
        }
      } else {
        if (boxes.size() != boxesBefore + 1 || boxes.back().text != kind.message) {
          Anomaly(at + kind.name + ": expected \"" + ToUtf8(kind.message) + "\"");
        } else {
          ++m_failures;
        }
      }
      // For every kind, success or failure, the acknowledged records must be a proper prefix of
      // the file.
      for (const auto& p : test::CheckAcknowledgedPrefix(acked, fw.records)) Anomaly(at + p);
      m_sim->ClearFaults();
      // After a hang-up the simulator is unusable, so the bridge is unplugged and PlugIn builds a
      // fresh simulator before the next wait.
      if (kind.hangUp) {
        m_bridge->Unplug();
        PlugIn();
      }
    }
    if (!WaitIdentified()) Anomaly("not identified after the last update");
  }

  Options m_options;
  // Every simulator, including those rebuilt by PlugIn, is created from this one configuration.
  sim::SimConfig m_config = test::EscSim(1, test::kVortexa);
  ProductDb m_db;
  test::RecordingUi m_ui;
  std::unique_ptr<test::FakeBridge> m_bridge;
  std::unique_ptr<DeviceSimulator> m_sim;
  std::unique_ptr<CDezaLink> m_link;
  std::vector<std::string> m_anomalies;
  Resources m_warm;
  int m_passes = 0, m_unplugs = 0, m_silences = 0;
  int m_updatesRun = 0, m_successes = 0, m_failures = 0;
};

// The fake bridge needs umockdev's preload library in the process.
void EnsureUnderUmockdev(char** argv) {
  // The environment flag stops a second re-exec when the preload is set but UnderUmockdev still
  // says no, which would otherwise loop forever.
  if (test::UnderUmockdev() || std::getenv("DEZA_SOAK_REEXEC") != nullptr) return;
  ::setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
  ::setenv("DEZA_SOAK_REEXEC", "1", 1);
  ::execv("/proc/self/exe", argv);
  std::perror("deza-soak: cannot start again under umockdev");
  std::exit(2);
}

}  // namespace
}  // namespace deza

int main(int argc, char** argv) {
  deza::EnsureUnderUmockdev(argv);
  // Each line as it is printed, also into a log file: a run that hangs still shows how far it got.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  deza::Options options;
  // Arguments are read in pairs, so a trailing unpaired argument is ignored. atoi turns a
  // non-number into 0, and success-every is clamped to at least 1 because it is used as a modulus.
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--passes") == 0) options.passes = value;
    else if (std::strcmp(argv[i], "--updates") == 0) options.updates = value;
    else if (std::strcmp(argv[i], "--success-every") == 0) options.successEvery = value > 0 ? value : 1;
    else {
      // An unknown flag ends the run with 2 before anything starts.
      std::fprintf(stderr, "usage: deza-soak [--passes N] [--updates N] [--success-every K]\n");
      return 2;
    }
  }
  return deza::Soak(options).Run();
}
