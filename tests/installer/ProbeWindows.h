// What the installer's probes share: starting a program, waiting for one of
// its windows, reading a window's text across processes.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

namespace probe {

constexpr DWORD kWaitMs = 60000;  // wine starts slowly on a busy machine

// Starts `program` (quoted as its own first argument) in `folder`, or the
// current folder when null. The process handle, or nullptr.
inline HANDLE Start(const wchar_t* program, const wchar_t* folder, DWORD& pid) {
  std::wstring command = L"\"" + std::wstring(program) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &info)) {
    return nullptr;
  }
  CloseHandle(info.hThread);
  pid = info.dwProcessId;
  return info.hProcess;
}

// A visible top-level window of process `pid` that `wanted` accepts; nullptr
// when the process ends first or none comes within kWaitMs.
inline HWND WaitForWindow(DWORD pid, HANDLE process, const std::function<bool(HWND)>& wanted) {
  struct Search {
    DWORD pid;
    const std::function<bool(HWND)>& wanted;
    HWND found;
  };
  const ULONGLONG end = GetTickCount64() + kWaitMs;
  while (GetTickCount64() < end) {
    Search search{pid, wanted, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
          auto* s = reinterpret_cast<Search*>(param);
          DWORD owner = 0;
          GetWindowThreadProcessId(hwnd, &owner);
          if (owner != s->pid || !IsWindowVisible(hwnd) || !s->wanted(hwnd)) return TRUE;
          s->found = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

inline std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// WM_GETTEXT crosses processes: the system copies the text back.
inline std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[1024] = {};
  SendMessageTimeoutW(hwnd, WM_GETTEXT, sizeof buffer / sizeof buffer[0], reinterpret_cast<LPARAM>(buffer),
                      SMTO_ABORTIFHUNG, 10000, nullptr);
  return buffer;
}

// The reason on standard error, the program under test ended; exit code 1.
inline int Fail(const char* probe, const char* what, HANDLE process) {
  std::fprintf(stderr, "%s: %s\n", probe, what);
  if (process != nullptr) TerminateProcess(process, 99);
  return 1;
}

}  // namespace probe
