// deza.exe run from a Windows test: arguments in, standard output, standard
// error and the exit code out. Standard input is an empty pipe, so the
// program never finds a terminal to ask on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace deza::test {

struct ExeResult {
  unsigned long exitCode = 0;
  std::string out;
  std::string err;
};

// Generous: only there so a hang fails the test instead of blocking it.
inline constexpr unsigned long kExeHangGuardMs = 120000;

// deza.exe (beside the test program, or `program` when given) running, with
// its output collected as it comes.
class DezaExeProcess {
 public:
  explicit DezaExeProcess(const std::vector<std::string>& args, const std::wstring& program = {});
  ~DezaExeProcess();
  DezaExeProcess(const DezaExeProcess&) = delete;
  DezaExeProcess& operator=(const DezaExeProcess&) = delete;

  // Waits until standard error satisfies `seen` or the guard runs out.
  bool WaitForErr(const std::function<bool(const std::string&)>& seen, unsigned long timeoutMs = kExeHangGuardMs);
  // Ctrl-C as the console sends it. The program shares this test's console
  // (made on the first use), which ignores Ctrl-C itself.
  void CtrlC();
  ExeResult Wait(unsigned long timeoutMs = kExeHangGuardMs);

  struct State;

 private:
  std::unique_ptr<State> m_state;
};

// Runs deza.exe with `args` and waits for it.
ExeResult RunDezaExe(const std::vector<std::string>& args);
// The same for a copy of deza.exe elsewhere.
ExeResult RunDezaExeAt(const std::wstring& program, const std::vector<std::string>& args);

// The command line that passes each of `args` to the program unchanged, by
// the quoting rules the C runtime and CommandLineToArgvW read it with.
std::wstring CommandLine(const std::wstring& program, const std::vector<std::string>& args);

}  // namespace deza::test
