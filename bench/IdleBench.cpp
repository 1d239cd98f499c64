/*
 * Measures the CPU time the connection monitor spends in ESC mode while idle, in one of three
 * scenarios. Prepare sets up the chosen surroundings, and for "identified" it drives the link to
 * DezaIdentified by hand before any thread starts. After StartMonitor, the monitor thread is found
 * as the thread that calls the UI refresh callback, or else as the one new thread. Each run
 * samples that thread's CPU seconds and the process's CPU seconds around a sleep and reports both
 * as a percentage of one core. The medians come out as figure4 lines.
 */
#include "bench/IdleBench.h"

#include <unistd.h>

#include <atomic>
#include <iomanip>
#include <memory>
#include <thread>

#include "bench/BenchSupport.h"
#include "link/BridgeDiscovery.h"
#include "link/Text.h"
#include "sim/DeviceSimulator.h"
#include "sim/FakeBridge.h"

namespace deza::bench {
namespace {

// Version bytes given to the simulated ESC in the identified case.
constexpr std::array<std::uint8_t, 8> kVortexa = {3, 6, 2, 1, 1, 6, 1, 0};

// What the monitor has around it in each case; the link is built last.
struct Scene {
  std::unique_ptr<sim::FakeBridge> bridge;
  std::unique_ptr<sim::DeviceSimulator> sim;
};

// main limits --case to three values, so the fall-through text belongs to "identified".
std::string ScenarioText(const std::string& scenario) {
  if (scenario == "nobridge") return "no bridge, real libudev enumeration every pass";
  if (scenario == "fake") return "fake CP210x under umockdev, device never answers";
  return "identified ESC on the simulator (paced), keep-alive every pass";
}

// Puts the link in ESC mode and readies the scenario; false means the case cannot run. "nobridge"
// lists the ports once and always succeeds. "fake" succeeds only if the caller built a FakeBridge.
// "identified" pins the link to the simulator's slave path and succeeds only if two manual passes
// leave the link identified.
bool Prepare(const std::string& scenario, Scene& scene, CDezaLink& link, std::ostream& out) {
  link.SetDeviceMode(ModeEsc);
  if (scenario == "nobridge") {
    std::vector<SSerInfo> ports;
    ListSerialPorts(ports);
    out << "ports listed: " << ports.size() << "\n";
    return true;
  }
  if (scenario == "fake") return scene.bridge != nullptr;
  link.SetFixedPort(scene.sim->SlavePath());
  link.MonitorPass();
  link.MonitorPass();
  return link.State() == DezaIdentified;
}

}  // namespace

bool RunIdleBench(const IdleOptions& options, std::ostream& out) {
  // Checked before anything is built, because without the preload library FakeBridge has nothing
  // to stand on.
  if (options.scenario == "fake" && !sim::UnderUmockdev()) {
    out << "the fake case needs LD_PRELOAD=libumockdev-preload.so.0\n";
    return false;
  }
  ProductDb db;
  db.OpenProductDb(FromUtf8((ProgramDir() / "ProductData.db").string()));
  Scene scene;
  if (options.scenario == "fake") scene.bridge = std::make_unique<sim::FakeBridge>();
  if (options.scenario == "identified") {
    sim::SimConfig cfg;
    cfg.version = kVortexa;
    cfg.paceLineRate = true;
    scene.sim = std::make_unique<sim::DeviceSimulator>(cfg);
  }
  BenchUi ui;
  CDezaLink link(db, ui);
  if (!Prepare(options.scenario, scene, link, out)) {
    out << "could not set up the case\n";
    return false;
  }
  out << "idle: " << ScenarioText(options.scenario) << "\n";
  // The monitor is the thread that refreshes the view, or else the one new
  // thread (umockdev starts threads of its own).
  std::atomic<pid_t> refresher{0};
  // The callback runs on whichever thread refreshes the view, so its thread id is the monitor's.
  ui.OnRefresh([&] { refresher = ::gettid(); });
  const auto before = ThreadIds();
  link.StartMonitor();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the first passes' set-up out of the way
  // If no refresh came within the 1.5 s, refresher is still 0 and the thread sets from before and
  // after StartMonitor are compared instead; 0 from either path means the monitor is unknown.
  const pid_t monitor = refresher != 0 ? refresher.load() : NewThread(before, ThreadIds());
  if (monitor == 0) {
    out << "cannot tell the monitor thread\n";
    return false;
  }

  std::vector<double> monitorPct, processPct;
  for (int i = 0; i < options.runs; ++i) {
    // Baselines are taken fresh for each run, so each run reports only its own interval.
    const double m0 = ThreadCpuSeconds(monitor), p0 = ProcessCpuSeconds();
    const int r0 = ui.Refreshes();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    const double wall = SecondsBetween(t0, Clock::now());
    const double m = ThreadCpuSeconds(monitor) - m0, p = ProcessCpuSeconds() - p0;
    // Percent of one core is CPU seconds over wall seconds: for example, 0.02 s over 20 s gives
    // 0.1 %.
    monitorPct.push_back(m / wall * 100);
    processPct.push_back(p / wall * 100);
    // ms/min scales the same ratio by 60000: 0.02 s over 20 s gives 60 ms per minute.
    out << "run " << i + 1 << ": " << std::fixed << std::setprecision(1) << wall << " s, monitor thread CPU "
        << std::setprecision(2) << m * 1e3 << " ms (" << m / wall * 60e3 << " ms/min, " << std::setprecision(4)
        << m / wall * 100 << " % of a core), process CPU " << std::setprecision(2) << p * 1e3 << " ms ("
        << std::setprecision(4) << p / wall * 100 << " %), refreshes " << ui.Refreshes() - r0 << "\n";
  }
  const auto m = Summarise(monitorPct);
  // The median is a percentage of a core, and 1 % of a core is 600 ms of CPU per minute, so 0.1 %
  // prints as 60.0 ms.
  out << "figure4 " << options.scenario << " monitor thread, % of one core: " << Describe(m, 4, " %")
      << " = " << std::fixed << std::setprecision(1) << m.median * 600 << " ms CPU per minute\n";
  out << "figure4 " << options.scenario << " whole process, % of one core: "
      << Describe(Summarise(processPct), 4, " %") << "\n";
  return true;
}

}  // namespace deza::bench
