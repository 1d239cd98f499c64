// deza.exe run from a Windows test: arguments in, standard output, standard
// error and the exit code out. Standard input is an empty pipe, so the
// program never finds a terminal to ask on.
#pragma once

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

// Runs deza.exe (beside the test program) with `args` and waits for it.
ExeResult RunDezaExe(const std::vector<std::string>& args);

// The command line that passes each of `args` to the program unchanged, by
// the quoting rules the C runtime and CommandLineToArgvW read it with.
std::wstring CommandLine(const std::wstring& program, const std::vector<std::string>& args);

}  // namespace deza::test
