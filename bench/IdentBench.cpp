/*
 * Measures how long the link takes to identify a simulated ESC and refresh the view, for the
 * figure3 lines. It prints the wire limit of the identifying exchanges and the median time of the
 * three database look-ups, then times one identifying pass called directly. Finally it lets the
 * monitor thread run while IdentRig keeps the keep-alive unanswered, lifts the silence at a random
 * moment and times from there, and from the first answered keep-alive, to the refresh that sees
 * the device identified. Each part runs paced and unpaced, and the first failure stops the rest.
 */
#include "bench/IdentBench.h"

#include <atomic>
#include <random>
#include <thread>

#include "bench/BenchSupport.h"
#include "link/Text.h"
#include "sim/DeviceSimulator.h"

namespace deza::bench {
namespace {

constexpr std::array<std::uint8_t, 8> kVortexa = {3, 6, 2, 1, 1, 6, 1, 0};
// Echo and reply of the answered keep-alive, echo and the eight version bytes.
constexpr double kIdentifyWireBytes = 2 + 9;

sim::FaultRule SilentKeepAlive() {
  sim::FaultRule r;
  r.kind = sim::FaultKind::Silence;
  r.command = 0xD5;
  return r;
}

struct Sample {
  double fromAble = 0;    // the device able to answer to the refresh
  double fromAnswer = 0;  // the first keep-alive it answers to the refresh
};

class IdentRig {
 public:
  // m_ui is declared before m_sim and m_link, so it is already constructed when m_link receives
  // it.
  IdentRig(ProductDb& db, const sim::SimConfig& cfg) : m_sim(cfg), m_link(db, m_ui) {
    m_link.SetFixedPort(m_sim.SlavePath());
    m_link.SetDeviceMode(ModeEsc);
    m_ui.OnRefresh([this] {
      if (m_link.State() == DezaIdentified && !m_identified) {
        // m_identifiedAt is written before the atomic flag is set, so a reader that sees the flag
        // true also sees this time.
        m_identifiedAt = Clock::now();
        m_identified = true;
      }
    });
  }

  bool Start() {
    m_sim.AddFault(SilentKeepAlive());
    m_link.StartMonitor();
    // The keep-alive count only needs to move; with the silence fault in place those keep-alives
    // go unanswered.
    return WaitUntil([&] { return m_link.State() == DezaPortOpen && m_sim.CommandCount(0xD5) > 0; }, 3000);
  }

  std::optional<Sample> Measure(int phaseMs) {
    // A random wait of 0 to 250 ms places the moment the device becomes able at varied points of
    // the monitor's cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(phaseMs));
    // Cleared before the faults are lifted, so only a refresh after this point can set the time.
    m_identified = false;
    const int before = m_sim.CommandCount(0xD5);
    const auto able = Clock::now();
    m_sim.ClearFaults();
    Clock::time_point answered{};
    if (!m_sim.WaitFor([&] {
          // Only a keep-alive counted after the silence was lifted is taken as the first answered
          // one.
          if (m_sim.CommandCount(0xD5) <= before) return false;
          answered = Clock::now();
          return true;
        }, 3000)) {
      return std::nullopt;
    }
    if (!WaitUntil([&] { return m_identified.load(); }, 3000)) return std::nullopt;
    Sample s{SecondsBetween(able, m_identifiedAt), SecondsBetween(answered, m_identifiedAt)};
    // Silent again, until the monitor has noticed, for the next sample.
    m_sim.AddFault(SilentKeepAlive());
    // Waiting for the monitor to fall back to an open port ensures the next sample starts from an
    // unidentified device; each of the three waits gives up after 3 s.
    if (!WaitUntil([&] { return m_link.State() == DezaPortOpen; }, 3000)) return std::nullopt;
    return s;
  }

 private:
  BenchUi m_ui;
  sim::DeviceSimulator m_sim;
  CDezaLink m_link;
  std::atomic<bool> m_identified{false};
  Clock::time_point m_identifiedAt{};
};

// The three look-ups of an ESC identification by themselves.
double LookupMicros(ProductDb& db) {
  std::vector<double> us;
  for (int i = 0; i < 200; ++i) {
    SIdentity id;
    const auto t0 = Clock::now();
    // The hardware-model look-up gets the reply from index 4 on, the firmware look-up the whole
    // eight bytes.
    db.QueryHwModel(kVortexa.data() + 4, id);
    db.QuerySwFirmware(kVortexa.data(), id);
    db.QueryUpdateType(id);
    us.push_back(SecondsBetween(t0, Clock::now()) * 1e6);
  }
  return Summarise(us).median;
}

// The identifying pass called directly on a port that is open (no monitor
// thread, no pause): keep-alive answered, version query, look-ups, refresh.
bool DirectPass(ProductDb& db, bool pace, int runs, std::ostream& out) {
  sim::SimConfig cfg;
  cfg.device = sim::SimDevice::Esc;
  cfg.version = kVortexa;
  cfg.paceLineRate = pace;
  sim::DeviceSimulator sim(cfg);
  BenchUi ui;
  CDezaLink link(db, ui);
  link.SetFixedPort(sim.SlavePath());
  link.SetDeviceMode(ModeEsc);
  // The first pass opens the port before any timing starts.
  link.MonitorPass();
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    // A 50 ms gap between runs; only the MonitorPass after each identification request is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link.RequestIdentification();
    const auto t0 = Clock::now();
    link.MonitorPass();
    ms.push_back(SecondsBetween(t0, Clock::now()) * 1e3);
    if (link.State() != DezaIdentified) return false;
  }
  out << "figure3 " << (pace ? "paced" : "unpaced") << " identifying pass called directly: "
      << Describe(Summarise(ms), 2, " ms") << "\n";
  return true;
}

bool RunPaced(ProductDb& db, bool pace, int runs, std::ostream& out) {
  sim::SimConfig cfg;
  cfg.device = sim::SimDevice::Esc;
  cfg.version = kVortexa;
  cfg.paceLineRate = pace;
  IdentRig rig(db, cfg);
  if (!rig.Start()) {
    out << "the monitor did not open the simulated port\n";
    return false;
  }
  // A fixed seed repeats the same phases on every run and for both the paced and the unpaced
  // series.
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> phase(0, 250);
  std::vector<double> fromAble, fromAnswer;
  for (int i = 0; i < runs; ++i) {
    const auto s = rig.Measure(phase(rng));
    if (!s) {
      out << "run " << i + 1 << " FAILED\n";
      return false;
    }
    // Stored in milliseconds for the report.
    fromAble.push_back(s->fromAble * 1e3);
    fromAnswer.push_back(s->fromAnswer * 1e3);
  }
  const std::string tag = std::string("figure3 ") + (pace ? "paced" : "unpaced");
  out << tag << " device able to answer -> identified and refreshed: " << Describe(Summarise(fromAble), 2, " ms")
      << "\n";
  out << tag << " first answered keep-alive -> identified and refreshed: "
      << Describe(Summarise(fromAnswer), 2, " ms") << "\n";
  return true;
}

}  // namespace

bool RunIdentBench(const IdentOptions& options, std::ostream& out) {
  ProductDb db;
  if (db.OpenProductDb(FromUtf8((ProgramDir() / "ProductData.db").string())) != DbOpenResult::Ok) {
    out << "cannot open ProductData.db beside the program\n";
    return false;
  }
  out << "figure3 wire limit of the identifying exchanges (keep-alive + version query, device side): "
      << kIdentifyWireBytes / kLineBytesPerSecond * 1e3 << " ms\n";
  SIdentity warm;
  db.QueryHwModel(kVortexa.data() + 4, warm);  // the key derivation happens at the first statement
  out << "figure3 database look-ups of one ESC identification: " << LookupMicros(db) << " us (median of 200)\n";
  // The && chain stops at the first part that fails.
  return DirectPass(db, true, options.runs, out) && DirectPass(db, false, options.runs, out) &&
         RunPaced(db, true, options.runs, out) && RunPaced(db, false, options.runs, out);
}

}  // namespace deza::bench
