// deza.exe writes into the console it was started from and leaves it as it
// found it: the output code page and the output mode are the same after the
// program as before, however it ends. cmd.exe would otherwise stay on UTF-8
// and in virtual-terminal mode.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/AppPaths.h"
#include "tests/win32/DezaExe.h"

namespace deza::test {
namespace {

BOOL WINAPI IgnoreCtrlC(DWORD event) { return event == CTRL_C_EVENT; }

// A handle of this console that deza.exe inherits.
HANDLE OpenInheritable(const wchar_t* name, DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const HANDLE handle =
      ::CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open the console");
  return handle;
}

// What a user's console is before deza.exe runs: a legacy code page, and no
// virtual-terminal processing. The program changes both.
constexpr UINT kFoundCodePage = 850;
constexpr DWORD kFoundMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

struct ConsoleState {
  UINT codePage = 0;
  DWORD mode = 0;
};

class ConsoleAsFound : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under wine a console answers (code page, modes) only when the program
    // was started from a terminal: CMake runs this test on a pseudo-terminal.
    // One made by AllocConsole without a display has no working screen buffer.
    if (::GetConsoleOutputCP() == 0) {
      GTEST_SKIP() << "no console that answers: wine gives one only to a program started from a terminal";
    }
    // deza.exe shares this console; the test itself ignores the Ctrl-C it
    // sends.
    ASSERT_TRUE(::SetConsoleCtrlHandler(IgnoreCtrlC, TRUE));
    m_out = OpenInheritable(L"CONOUT$", GENERIC_READ | GENERIC_WRITE);
    m_in = OpenInheritable(L"NUL", GENERIC_READ);
    ASSERT_TRUE(::SetConsoleOutputCP(kFoundCodePage));
    ASSERT_TRUE(::SetConsoleMode(m_out, kFoundMode));
  }

  void TearDown() override {
    if (m_out != nullptr) ::CloseHandle(m_out);
    if (m_in != nullptr) ::CloseHandle(m_in);
    ::SetConsoleCtrlHandler(IgnoreCtrlC, FALSE);
  }

  ConsoleState State() const {
    ConsoleState state;
    state.codePage = ::GetConsoleOutputCP();
    ::GetConsoleMode(m_out, &state.mode);
    return state;
  }

  // deza.exe started with its standard output and error on this console.
  PROCESS_INFORMATION Start(const std::vector<std::string>& args) {
    const std::u16string dir = ExecutableDir();
    const std::wstring program = std::wstring(dir.begin(), dir.end()) + L"deza.exe";
    std::wstring line = CommandLine(program, args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = m_in;
    si.hStdOutput = m_out;
    si.hStdError = m_out;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      throw std::runtime_error("cannot start deza.exe");
    }
    return pi;
  }

  // deza.exe run to its end, with Ctrl-C after `ctrlCAfter` when given.
  DWORD Run(const std::vector<std::string>& args, std::chrono::milliseconds ctrlCAfter = {}) {
    const PROCESS_INFORMATION pi = Start(args);
    if (ctrlCAfter.count() > 0) {
      std::this_thread::sleep_for(ctrlCAfter);
      ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }
    if (::WaitForSingleObject(pi.hProcess, kExeHangGuardMs) != WAIT_OBJECT_0) {
      ::TerminateProcess(pi.hProcess, 0xDEAD);
      ::WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return code;
  }

  HANDLE m_out = nullptr;
  HANDLE m_in = nullptr;
};

// The program does change the console while it runs; without that, the
// checks below would hold for a program that never touched it.
TEST_F(ConsoleAsFound, TheConsoleIsChangedWhileTheProgramRuns) {
  // Waiting for a port that is not there leaves time to look.
  const PROCESS_INFORMATION pi = Start({"identify", "--device", "esc", "--timeout", "60", "--port", "COM19"});
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const ConsoleState during = State();
  ::TerminateProcess(pi.hProcess, 1);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  EXPECT_EQ(during.codePage, UINT{CP_UTF8});
  EXPECT_EQ(during.mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING, DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING});
}

TEST_F(ConsoleAsFound, EveryEndLeavesTheCodePageAndModeAsFound) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::chrono::milliseconds ctrlCAfter;
    DWORD exitCode;
  };
  const Case cases[] = {
      {"normal end", {"db", "models"}, {}, 0},
      {"--version", {"--version"}, {}, 0},
      {"usage error", {"flash", "--no-such-option"}, {}, 2},
      {"database missing", {"--db", "C:\\nonexistent\\ProductData.db", "db", "models"}, {}, 5},
      // The monitor is trying the port by then; the wait would last 60 s.
      {"Ctrl-C", {"identify", "--device", "esc", "--timeout", "60", "--port", "COM19"}, std::chrono::seconds(2), 130},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(::SetConsoleOutputCP(kFoundCodePage));
    ASSERT_TRUE(::SetConsoleMode(m_out, kFoundMode));
    const ConsoleState before = State();
    EXPECT_EQ(Run(c.args, c.ctrlCAfter), c.exitCode) << c.name;
    const ConsoleState after = State();
    EXPECT_EQ(after.codePage, before.codePage) << c.name;
    EXPECT_EQ(after.mode, before.mode) << c.name;
  }
}

}  // namespace
}  // namespace deza::test
