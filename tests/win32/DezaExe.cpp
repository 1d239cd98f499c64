#include "tests/win32/DezaExe.h"

#include <windows.h>

#include <stdexcept>
#include <thread>

#include "deza/AppPaths.h"
#include "deza/Text.h"

namespace deza::test {

namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string text = FromUtf8(utf8);
  return std::wstring(text.begin(), text.end());
}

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

void Drain(HANDLE from, std::string& into) {
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
}

}  // namespace

std::wstring CommandLine(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring line;
  AppendQuoted(line, program);
  for (const std::string& arg : args) {
    line += L' ';
    AppendQuoted(line, Wide(arg));
  }
  return line;
}

ExeResult RunDezaExe(const std::vector<std::string>& args) {
  const std::u16string dir = ExecutableDir();
  const std::wstring program = std::wstring(dir.begin(), dir.end()) + L"deza.exe";
  std::wstring line = CommandLine(program, args);

  Pipe in = MakePipe(true), out = MakePipe(false), err = MakePipe(false);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.read;
  si.hStdOutput = out.write;
  si.hStdError = err.write;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    throw std::runtime_error("cannot start deza.exe");
  }
  ::CloseHandle(in.read);
  ::CloseHandle(in.write);  // an empty standard input
  ::CloseHandle(out.write);
  ::CloseHandle(err.write);
  ExeResult result;
  std::thread outReader([&] { Drain(out.read, result.out); });
  std::thread errReader([&] { Drain(err.read, result.err); });
  if (::WaitForSingleObject(pi.hProcess, kExeHangGuardMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(pi.hProcess, 0xDEAD);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
  }
  outReader.join();
  errReader.join();
  ::GetExitCodeProcess(pi.hProcess, &result.exitCode);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(out.read);
  ::CloseHandle(err.read);
  return result;
}

}  // namespace deza::test
