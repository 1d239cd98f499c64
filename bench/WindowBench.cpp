// deza-bench-window: the figures that need the real window.
//
//   deza-bench-window          start-up (figure 5): the program's own start,
//                              run by deza-bench startup --command; it reports
//                              the moment the window is first painted.
//   deza-bench-window ident    identification latency (figure 3) through the
//                              window: from the first keep-alive the simulated
//                              ESC answers to the refreshed device view.
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "app/qt/VelbrookVevaroOrsanUsbDezaApp.h"
#include "app/qt/VelbrookVevaroOrsanUsbDezaDlg.h"
#include "bench/BenchSupport.h"
#include "bench/StartupBench.h"
#include "link/Text.h"
#include "sim/DeviceSimulator.h"

namespace deza::bench {
namespace {

long long g_atMain = 0;

// Reports the first paint of the main window, then closes it: the program
// has reached what the user sees at start.
class FirstPaintWatch : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!m_reported && event->type() == QEvent::Paint) {
      if (auto* dlg = qobject_cast<CVelbrookVevaroOrsanUsbDezaDlg*>(watched)) {
        m_reported = true;
        ReportReady({MonotonicNanos(), g_atMain});
        QTimer::singleShot(0, dlg, &QDialog::reject);
      }
    }
    return false;
  }

 private:
  bool m_reported = false;
};

// Runs as the application object is built, before the window exists.
void InstallFirstPaintWatch() { qApp->installEventFilter(new FirstPaintWatch); }
Q_COREAPP_STARTUP_FUNCTION(InstallFirstPaintWatch)

// Serves the window until `done` or the time is up.
bool ServeUntil(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(1);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  poll.start();
  loop.exec();
  return done();
}

sim::FaultRule SilentKeepAlive() {
  sim::FaultRule r;
  r.kind = sim::FaultKind::Silence;
  r.command = 0xD5;
  return r;
}

int RunIdent(int runs, bool pace) {
  sim::SimConfig cfg;
  cfg.device = sim::SimDevice::Esc;
  cfg.version = {3, 6, 2, 1, 1, 6, 1, 0};
  cfg.paceLineRate = pace;
  sim::DeviceSimulator sim(cfg);
  sim.AddFault(SilentKeepAlive());

  SDlgOptions options;
  options.fixedPort = sim.SlavePath();
  options.messageBox = [](QWidget*, const QString&, const QString&, MessageIcon, MessageButtons) {
    return MessageAnswer::Ok;
  };
  CVelbrookVevaroOrsanUsbDezaDlg dlg(std::move(options));
  if (!dlg.OnInitDialog()) return 1;
  dlg.show();

  const QString identified = "Please Select ESC Firmware";
  const QString waiting = "Please Connect to Program Card + ESC";
  std::optional<Clock::time_point> shownAt;
  QObject::connect(&dlg, &CVelbrookVevaroOrsanUsbDezaDlg::statusTextChanged, [&](const QString& text) {
    if (text == identified && !shownAt) shownAt = Clock::now();
  });
  dlg.m_actEsc->trigger();
  if (!ServeUntil([&] { return sim.CommandCount(0xD5) >= 2; }, 3000)) {
    std::cout << "the window's monitor did not reach the simulated ESC\n";
    return 1;
  }

  std::mt19937 rng(8);
  std::uniform_int_distribution<int> phase(0, 250);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    ServeUntil([] { return false; }, phase(rng));
    shownAt.reset();
    const int before = sim.CommandCount(0xD5);
    std::atomic<bool> heard{false};
    Clock::time_point answeredAt{};
    sim.ClearFaults();
    // The simulator's clock: the moment the keep-alive it answers arrives.
    std::thread watch([&] {
      heard = sim.WaitFor(
          [&] {
            if (sim.CommandCount(0xD5) <= before) return false;
            answeredAt = Clock::now();
            return true;
          },
          3000);
    });
    const bool shown = ServeUntil([&] { return shownAt.has_value(); }, 3000);
    watch.join();
    if (!shown || !heard) {
      std::cout << "run " << i + 1 << " FAILED\n";
      return 1;
    }
    ms.push_back(SecondsBetween(answeredAt, *shownAt) * 1e3);
    sim.AddFault(SilentKeepAlive());
    if (!ServeUntil([&] { return dlg.StatusText() == waiting; }, 3000)) return 1;
  }
  std::cout << "figure3 window " << (pace ? "paced" : "unpaced")
            << " first answered keep-alive -> identified and window view refreshed: "
            << Describe(Summarise(ms), 2, " ms") << "\n";
  dlg.Shutdown();
  return 0;
}

}  // namespace
}  // namespace deza::bench

int main(int argc, char** argv) {
  using namespace deza::bench;
  g_atMain = MonotonicNanos();
  if (argc >= 2 && std::strcmp(argv[1], "ident") == 0) {
    const int runs = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 20;
    QApplication app(argc, argv);
    return RunIdent(runs, true) != 0 || RunIdent(runs, false) != 0 ? 1 : 0;
  }
  deza::CVelbrookVevaroOrsanUsbDezaApp app;
  return app.InitInstance(argc, argv);
}
