/*
 * Times process start-up by spawning a program afresh for each run. The write end of a pipe is
 * handed to the child through DEZA_BENCH_READY_FD, and one line of CLOCK_MONOTONIC nanosecond
 * times is read back from it. MonotonicNanos and ReportReady are the child's half of this
 * exchange. Each reported time is turned into milliseconds after a stamp taken just before
 * posix_spawn. The parent collects the ready time and, when three times come back, the main() time
 * and the open-and-key span.
 */
#include "bench/StartupBench.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "bench/BenchSupport.h"

// posix_spawn is passed this environment, so the child sees the DEZA_BENCH_READY_FD that setenv
// just placed in it.
extern char** environ;

namespace deza::bench {

long long MonotonicNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // CLOCK_MONOTONIC is shared by all processes on the machine, so the child's stamps can be
  // subtracted from the parent's t0.
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// Does nothing when the variable is unset, so a measured program also runs normally outside the
// bench. Writes the times space-separated with a final newline, for example "ready atMain keyed".
void ReportReady(const std::vector<long long>& times) {
  const char* fdText = std::getenv("DEZA_BENCH_READY_FD");
  if (fdText == nullptr) return;
  std::string line;
  for (long long t : times) line += std::to_string(t) + " ";
  line += "\n";
  [[maybe_unused]] const ssize_t n = ::write(std::atoi(fdText), line.data(), line.size());
}

namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buf[256];
  // Stops at end of file, at an error, or once a chunk has brought a newline. End of file comes
  // only when no process still holds the write end open.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
    if (text.find('\n') != std::string::npos) break;
  }
  return text;
}

// The times the program reported, relative to the spawn, in ms; empty on failure.
std::vector<double> SpawnOnce(const std::vector<std::string>& command) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  ::setenv("DEZA_BENCH_READY_FD", std::to_string(fds[1]).c_str(), 1);
  // The pointers point into command's strings, so command must outlive the spawn.
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const long long t0 = MonotonicNanos();
  // argv[0] is used as the path as given, and no PATH search is made. The child inherits fds[1]
  // because the pipe has no close-on-exec flag.
  const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {};
  }
  // Blocks until the child writes its line or exits; the parent closed its own write end above, or
  // an exiting child would leave this read hanging.
  std::istringstream line(ReadAll(fds[0]));
  ::close(fds[0]);
  // A window stays up once it is shown; the probe has ended by itself.
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<double> ms;
  // Times are made relative to t0 and converted from ns to ms: t − t0 = 45,000,000 gives 45 ms.
  // Parsing stops at the first token that is not a number.
  for (long long t; line >> t;) ms.push_back(static_cast<double>(t - t0) / 1e6);
  return ms;
}

}  // namespace

bool RunStartupBench(const StartupOptions& options, std::ostream& out) {
  std::vector<std::string> command = options.command;
  const bool probe = command.empty();
  // The probe is looked for beside this benchmark program.
  if (probe) command = {(ProgramDir() / "deza-bench-startup").string()};
  out << "start-up of " << command[0] << "\n";
  std::vector<double> ready, mainAt, keyed;
  // The warm-up run's times are thrown away.
  SpawnOnce(command);  // the first start loads the files into the page cache
  for (int i = 0; i < options.runs; ++i) {
    const auto ms = SpawnOnce(command);
    // A single run with no reported time ends the whole bench with false.
    if (ms.empty()) {
      out << "run " << i + 1 << " FAILED: no ready time reported\n";
      return false;
    }
    ready.push_back(ms[0]);
    // Only a program that reports three times adds to the breakdown. The window program reports
    // two, so it adds only ready times. keyed is keyed − atMain, the span from main() to the end
    // of the first database statement.
    if (ms.size() >= 3) {
      mainAt.push_back(ms[1]);
      keyed.push_back(ms[2] - ms[1]);
    }
  }
  out << "figure5 " << (probe ? "process start -> database open and lists filled: " : "process start -> ready: ")
      << Describe(Summarise(ready), 2, " ms") << "\n";
  if (!mainAt.empty()) {
    out << "figure5 of which process start -> main(): " << Describe(Summarise(mainAt), 2, " ms") << "\n";
    out << "figure5 of which open + key + first statement (key derivation): " << Describe(Summarise(keyed), 2, " ms")
        << "\n";
  }
  return true;
}

}  // namespace deza::bench
