// Figure 5: start-up. A program is started afresh for every run and tells,
// through the descriptor named in DEZA_BENCH_READY_FD, the CLOCK_MONOTONIC
// time at which it was ready; the figure runs from just before the spawn to
// that time. The default program is deza-bench-startup, which opens and keys
// the product database and fills the two lists the window shows at start-up.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace deza::bench {

struct StartupOptions {
  int runs = 15;
  std::vector<std::string> command;  // empty: the probe beside this program
};

bool RunStartupBench(const StartupOptions& options, std::ostream& out);

// What a program under measurement writes when it is ready: one line of
// nanosecond CLOCK_MONOTONIC times, the ready time first.
void ReportReady(const std::vector<long long>& times);
long long MonotonicNanos();

}  // namespace deza::bench
