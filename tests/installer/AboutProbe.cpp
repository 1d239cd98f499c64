// Starts an installed window program the way its Start-menu shortcut does,
// opens its About box from the system menu, and prints what the box shows:
//
//   installer_about_probe.exe PROGRAM [WORKING_FOLDER]
//
// Standard output, UTF-8, one line each:
//   title: <the About box's caption>
//   database: <the text of control 1007, the database version>
//
// The window is then asked to close and must end by itself. Exit code 0 when
// all of this happened, 1 (with the reason on standard error) when not.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr UINT kAboutCommand = 0x0010;  // the About item of the system menu
constexpr int kDbVersionControl = 1007;
constexpr DWORD kWaitMs = 60000;        // wine starts slowly on a busy machine

struct Search {
  DWORD pid;
  HWND owner;  // nullptr: the main window (unowned); else a window it owns
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != search->pid || !IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER) != search->owner) {
    return TRUE;
  }
  search->found = hwnd;
  return FALSE;
}

HWND WaitForWindow(DWORD pid, HWND owner, HANDLE process) {
  const ULONGLONG end = GetTickCount64() + kWaitMs;
  while (GetTickCount64() < end) {
    Search search{pid, owner, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) {
      return search.found;
    }
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) {
      return nullptr;  // ended before showing the window
    }
  }
  return nullptr;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// WM_GETTEXT crosses processes: the system copies the text back.
std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[512] = {};
  SendMessageTimeoutW(hwnd, WM_GETTEXT, sizeof buffer / sizeof buffer[0], reinterpret_cast<LPARAM>(buffer),
                      SMTO_ABORTIFHUNG, 10000, nullptr);
  return buffer;
}

int Fail(const char* what, HANDLE process) {
  std::fprintf(stderr, "about-probe: %s\n", what);
  if (process != nullptr) {
    TerminateProcess(process, 99);
  }
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: installer_about_probe PROGRAM [WORKING_FOLDER]\n");
    return 2;
  }
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, argc > 2 ? argv[2] : nullptr,
                      &startup, &info)) {
    return Fail("the program did not start", nullptr);
  }
  CloseHandle(info.hThread);
  HANDLE process = info.hProcess;

  HWND main = WaitForWindow(info.dwProcessId, nullptr, process);
  if (main == nullptr) {
    return Fail("no main window appeared", process);
  }
  // Posted: the box is modal, so a sent command would not return until it closed.
  PostMessageW(main, WM_SYSCOMMAND, kAboutCommand, 0);
  HWND about = WaitForWindow(info.dwProcessId, main, process);
  if (about == nullptr) {
    return Fail("the system menu's About command opened no window", process);
  }
  HWND version = GetDlgItem(about, kDbVersionControl);
  if (version == nullptr) {
    return Fail("the About box has no control 1007", process);
  }
  std::printf("title: %s\n", Utf8(TextOf(about)).c_str());
  std::printf("database: %s\n", Utf8(TextOf(version)).c_str());
  std::fflush(stdout);

  PostMessageW(about, WM_COMMAND, IDOK, 0);
  const ULONGLONG end = GetTickCount64() + kWaitMs;
  while (IsWindow(about) && GetTickCount64() < end) {
    Sleep(50);
  }
  if (IsWindow(about)) {
    return Fail("the About box did not close on OK", process);
  }
  PostMessageW(main, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process, kWaitMs) != WAIT_OBJECT_0) {
    return Fail("the window did not end after WM_CLOSE", process);
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  std::printf("exit: %lu\n", static_cast<unsigned long>(code));
  return 0;
}
