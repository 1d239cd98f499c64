/*
 * Runs deza.exe as a child on a console shared with this process, with an empty standard input,
 * and gathers its standard output and error on two reader threads as the bytes arrive. The
 * constructor builds a quoted command line, makes three pipes, starts the child and gives the read
 * ends to State. WaitForErr sleeps on State's condition variable until a test over the error text
 * so far holds. Wait ends or kills the child, joins the readers and returns the result; the
 * destructor calls Wait(0) when no wait happened.
 */
#include "tests/win32/DezaExe.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "link/AppPaths.h"
#include "link/Text.h"

namespace deza::test {

namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string text = FromUtf8(utf8);
  return std::wstring(text.begin(), text.end());
}

// A non-empty argument without space, tab or quote goes in bare; any other is quoted. Example:
// x\"y becomes "x\\\"y", since one backslash before a quote turns into three plus the escaped
// quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// The child's end is inherited, ours is not.
Pipe MakePipe(bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Pipe p;
  if (!::CreatePipe(&p.read, &p.write, &sa, 0)) throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(childReads ? p.write : p.read, HANDLE_FLAG_INHERIT, 0);
  return p;
}

BOOL WINAPI IgnoreCtrlC(DWORD event) { return event == CTRL_C_EVENT; }

// A console for the programs to share, so that Ctrl-C can be sent to them;
// this process ignores it by a handler of its own (the programs would inherit
// a plain "ignore"). wine-run gives the test no console of its own.
void EnsureConsole() {
  // The lambda runs once per process; a failed attempt is remembered, and every later call throws.
  static const bool made = [] {
    ::FreeConsole();
    return ::AllocConsole() != 0 && ::SetConsoleCtrlHandler(IgnoreCtrlC, TRUE) != 0;
  }();
  if (!made) throw std::runtime_error("AllocConsole failed");
}

}  // namespace

struct DezaExeProcess::State {
  // Reads until ReadFile fails or returns no bytes, which happens once every write end is closed.
  // Each chunk is appended under the mutex to the member `sink` names, and waiters are woken after
  // the lock is released.
  void Drain(HANDLE from, std::string ExeResult::*sink) {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) {
      {
        std::lock_guard lock(mutex);
        (result.*sink).append(buf, n);
      }
      changed.notify_all();
    }
  }

  PROCESS_INFORMATION pi{};
  HANDLE outRead = nullptr;
  HANDLE errRead = nullptr;
  std::thread outReader;
  std::thread errReader;
  std::mutex mutex;
  std::condition_variable changed;
  ExeResult result;
  bool waited = false;
};

std::wstring CommandLine(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring line;
  AppendQuoted(line, program);
  for (const std::string& arg : args) {
    line += L' ';
    AppendQuoted(line, Wide(arg));
  }
  return line;
}

DezaExeProcess::DezaExeProcess(const std::vector<std::string>& args, const std::wstring& path)
    : m_state(std::make_unique<State>()) {
  EnsureConsole();
  const std::u16string dir = ExecutableDir();
  const std::wstring program = path.empty() ? std::wstring(dir.begin(), dir.end()) + L"deza.exe" : path;
  std::wstring line = CommandLine(program, args);

  Pipe in = MakePipe(true), out = MakePipe(false), err = MakePipe(false);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.read;
  si.hStdOutput = out.write;
  si.hStdError = err.write;
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &m_state->pi)) {
    throw std::runtime_error("cannot start deza.exe");
  }
  ::CloseHandle(in.read);
  ::CloseHandle(in.write);  // an empty standard input
  ::CloseHandle(out.write);
  ::CloseHandle(err.write);
  // The write ends were closed above; if this process still held one, Drain would never reach end
  // of file and Wait's joins would block.
  m_state->outRead = out.read;
  m_state->errRead = err.read;
  // The threads keep a raw pointer; State stays put for the object's life, and Wait joins them
  // before it goes.
  State* state = m_state.get();
  m_state->outReader = std::thread([state] { state->Drain(state->outRead, &ExeResult::out); });
  m_state->errReader = std::thread([state] { state->Drain(state->errRead, &ExeResult::err); });
}

DezaExeProcess::~DezaExeProcess() {
  if (!m_state->waited) Wait(0);
}

bool DezaExeProcess::WaitForErr(const std::function<bool(const std::string&)>& seen, unsigned long timeoutMs) {
  std::unique_lock lock(m_state->mutex);
  // The test is checked under the lock before the first sleep and after each wake; false means the
  // timeout came first.
  return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return seen(m_state->result.err); });
}

void DezaExeProcess::CtrlC() { ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0); }

ExeResult DezaExeProcess::Wait(unsigned long timeoutMs) {
  State& s = *m_state;
  // On timeout the child is killed and then awaited, so its exit code and pipes are final before
  // reading them.
  if (::WaitForSingleObject(s.pi.hProcess, timeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(s.pi.hProcess, 0xDEAD);  // hung: the guard ran out
    ::WaitForSingleObject(s.pi.hProcess, INFINITE);
  }
  s.outReader.join();
  s.errReader.join();
  ::GetExitCodeProcess(s.pi.hProcess, &s.result.exitCode);
  ::CloseHandle(s.pi.hProcess);
  ::CloseHandle(s.pi.hThread);
  ::CloseHandle(s.outRead);
  ::CloseHandle(s.errRead);
  s.waited = true;
  return s.result;
}

ExeResult RunDezaExe(const std::vector<std::string>& args) { return DezaExeProcess(args).Wait(); }

ExeResult RunDezaExeAt(const std::wstring& program, const std::vector<std::string>& args) {
  return DezaExeProcess(args, program).Wait();
}

}  // namespace deza::test
