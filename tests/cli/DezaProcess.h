// The real `deza` program run from a test: arguments in, standard output,
// standard error and the exit code out, with Ctrl-C on demand. Standard
// input is a pipe (never a terminal); standard error may be a terminal.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace deza::test {

struct DezaResult {
  int exitCode = -1;  // 128 + signal when it was killed
  std::string out;
  std::string err;
};

class DezaProcess {
 public:
  // Generous: only there so a hang fails the test instead of blocking it.
  static constexpr int kHangGuardMs = 60000;

  explicit DezaProcess(const std::vector<std::string>& args, bool stderrOnTerminal = false,
                       const std::string& input = "");
  ~DezaProcess();
  DezaProcess(const DezaProcess&) = delete;
  DezaProcess& operator=(const DezaProcess&) = delete;

  // Reads until standard error satisfies `seen` or the guard runs out.
  bool WaitForErr(const std::function<bool(const std::string&)>& seen, int timeoutMs = kHangGuardMs);
  void Interrupt();  // SIGINT, as Ctrl-C sends it
  pid_t Pid() const { return m_pid; }
  DezaResult Wait(int timeoutMs = kHangGuardMs);

 private:
  bool Pump(int timeoutMs);

  pid_t m_pid = -1;
  int m_outFd = -1;
  int m_errFd = -1;
  DezaResult m_result;
};

inline DezaResult RunDeza(const std::vector<std::string>& args, const std::string& input = "") {
  return DezaProcess(args, false, input).Wait();
}

}  // namespace deza::test
