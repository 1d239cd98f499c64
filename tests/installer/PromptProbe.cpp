// Runs a setup program with its pages, as a user does, up to the box it
// shows when a program of the product is running, and answers it Cancel:
//
//   installer_prompt_probe.exe SETUP
//
// Standard output, UTF-8, one line each:
//   box: <the box's text, its line breaks as \n>
//   buttons: <"retry" and "cancel" for each button the box has>
//   exit: <the setup program's exit code>
//
// Exit code 0 when all of this happened, 1 (with the reason on standard
// error) when not: no box came, or the setup program did not end.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kWaitMs = 60000;  // wine starts slowly on a busy machine
constexpr int kMessageBoxText = 0xFFFF;

struct Search {
  DWORD pid;
  HWND notThis;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != search->pid || hwnd == search->notThis || !IsWindowVisible(hwnd)) return TRUE;
  // The box has its text control; the setup's own window has none.
  if ((search->notThis != nullptr) != (GetDlgItem(hwnd, kMessageBoxText) != nullptr)) return TRUE;
  search->found = hwnd;
  return FALSE;
}

HWND WaitForWindow(DWORD pid, HWND notThis, HANDLE process) {
  const ULONGLONG end = GetTickCount64() + kWaitMs;
  while (GetTickCount64() < end) {
    Search search{pid, notThis, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[1024] = {};
  SendMessageTimeoutW(hwnd, WM_GETTEXT, sizeof buffer / sizeof buffer[0], reinterpret_cast<LPARAM>(buffer),
                      SMTO_ABORTIFHUNG, 10000, nullptr);
  return buffer;
}

std::string Escaped(const std::wstring& text) {
  std::string out;
  for (const char c : Utf8(text)) {
    if (c == '\r') continue;
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out;
}

int Fail(const char* what, HANDLE process) {
  std::fprintf(stderr, "prompt-probe: %s\n", what);
  if (process != nullptr) TerminateProcess(process, 99);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: installer_prompt_probe SETUP\n");
    return 2;
  }
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return Fail("the setup program did not start", nullptr);
  }
  CloseHandle(info.hThread);
  HANDLE process = info.hProcess;

  HWND main = WaitForWindow(info.dwProcessId, nullptr, process);
  if (main == nullptr) return Fail("no setup window appeared", process);
  // The folder page's Install button.
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(main, IDOK)));
  HWND box = WaitForWindow(info.dwProcessId, main, process);
  if (box == nullptr) return Fail("no box appeared after Install", process);
  std::printf("box: %s\n", Escaped(TextOf(GetDlgItem(box, kMessageBoxText))).c_str());
  std::printf("buttons:%s%s\n", GetDlgItem(box, IDRETRY) != nullptr ? " retry" : "",
              GetDlgItem(box, IDCANCEL) != nullptr ? " cancel" : "");
  std::fflush(stdout);

  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  // Cancel ends the setup program by itself.
  if (WaitForSingleObject(process, kWaitMs) != WAIT_OBJECT_0) return Fail("the setup program did not end", process);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  std::printf("exit: %lu\n", static_cast<unsigned long>(code));
  return 0;
}
