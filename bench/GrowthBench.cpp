/*
 * Runs one operation many times and prints open descriptors, resident memory and heap in use at
 * the start and at about five points along the way, ending with a figure6 line of the differences.
 * The scenario picks the operation: enumerate calls ConnectBridge with no bridge present, fake
 * connects to and closes a umockdev CP210x, and any other value runs keep-alive passes against a
 * simulated ESC identified beforehand. An operation returning false stops the run, and the
 * function then reports failure.
 */
#include "bench/GrowthBench.h"

#include <functional>
#include <memory>

#include "bench/BenchSupport.h"
#include "link/Text.h"
#include "sim/DeviceSimulator.h"
#include "sim/FakeBridge.h"

namespace deza::bench {
namespace {

constexpr std::array<std::uint8_t, 8> kVortexa = {3, 6, 2, 1, 1, 6, 1, 0};
constexpr int kWarmUp = 100;
constexpr int kSamples = 5;

struct Probe {
  int fds;
  long rssKiB;
  std::size_t heap;
};

Probe Take() { return {OpenFdCount(), ResidentKiB(), HeapInUse()}; }

void Print(std::ostream& out, int done, const Probe& p) {
  out << "after " << done << ": fds " << p.fds << ", RSS " << p.rssKiB << " KiB, heap in use " << p.heap
      << " bytes\n";
}

// Runs `op` count times after a warm-up, with probes along the way.
bool Repeat(const std::string& tag, int count, const std::function<bool()>& op, std::ostream& out) {
  // The warm-up runs before the first probe, so one-time allocations of the first operations do
  // not count as growth; a failure here returns without printing anything.
  for (int i = 0; i < kWarmUp; ++i) {
    if (!op()) return false;
  }
  const Probe first = Take();
  Print(out, 0, first);
  Probe last = first;
  for (int done = 0; done < count;) {
    // The step is count / 5 rounded up, clipped to what is left: 10000 gives five probes of 2000
    // each, while 7 gives probes after 2, 4, 6 and 7.
    const int step = std::min(count - done, (count + kSamples - 1) / kSamples);
    for (int i = 0; i < step; ++i) {
      if (!op()) {
        out << "operation " << done + i + 1 << " FAILED\n";
        return false;
      }
    }
    done += step;
    last = Take();
    Print(out, done, last);
  }
  // A count of zero or less skips the loop, so last equals first and every difference is 0.
  out << "figure6 " << tag << " after " << count << ": fds " << first.fds << " -> " << last.fds << " ("
      << last.fds - first.fds << "), RSS " << first.rssKiB << " -> " << last.rssKiB << " KiB ("
      << last.rssKiB - first.rssKiB << "), heap in use " << first.heap << " -> " << last.heap << " bytes ("
      << static_cast<long long>(last.heap) - static_cast<long long>(first.heap) << ")\n";
  return true;
}

}  // namespace

bool RunGrowthBench(const GrowthOptions& options, std::ostream& out) {
  ProductDb db;
  db.OpenProductDb(FromUtf8((ProgramDir() / "ProductData.db").string()));
  BenchUi ui;
  if (options.scenario == "enumerate") {
    CDezaLink link(db, ui);
    out << "growth: ConnectBridge with no bridge present (real libudev enumeration)\n";
    // Success here means ConnectBridge finds nothing, as no bridge is present.
    return Repeat("enumerate", options.count, [&] { return !link.ConnectBridge(); }, out);
  }
  if (options.scenario == "fake") {
    if (!sim::UnderUmockdev()) {
      out << "the fake case needs LD_PRELOAD=libumockdev-preload.so.0\n";
      return false;
    }
    sim::FakeBridge bridge;
    CDezaLink link(db, ui);
    out << "growth: ConnectBridge opening a fake CP210x (umockdev), then ClosePort\n";
    return Repeat("fake", options.count, [&] {
      const bool opened = link.ConnectBridge();
      // Closing each time makes the next ConnectBridge open the port afresh rather than reuse it.
      link.m_serial.ClosePort();
      return opened;
    }, out);
  }
  sim::SimConfig cfg;
  cfg.version = kVortexa;
  sim::DeviceSimulator sim(cfg);
  CDezaLink link(db, ui);
  link.SetFixedPort(sim.SlavePath());
  link.SetDeviceMode(ModeEsc);
  link.MonitorPass();
  link.MonitorPass();
  // Two passes must leave the link identified; otherwise the bench fails before printing a
  // heading.
  if (link.State() != DezaIdentified) return false;
  out << "growth: keep-alive passes (MonitorPass) on an identified simulated ESC\n";
  int passes = 0;
  return Repeat("keepalive", options.count, [&] {
    link.MonitorPass();
    // The simulator's own recording is not the program's memory.
    if (++passes % 500 == 0) sim.ResetRecording();
    return link.State() == DezaIdentified;
  }, out);
}

}  // namespace deza::bench
