#include "cli/Platform.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <mutex>

#include "link/SerialBackend.h"
#include "link/Text.h"

namespace deza::cli {

namespace {

bool IsConsole(DWORD stdHandle) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(stdHandle), &mode) != 0;
}

// What the console was before the program changed it. One per process: the
// console control handler reaches it from a thread of the console's.
struct FoundConsole {
  UINT outputCodePage = 0;
  struct Mode {
    HANDLE handle = nullptr;
    DWORD mode = 0;
  };
  Mode modes[2];
  int modeCount = 0;
  bool pending = false;
};

std::mutex g_foundMutex;
FoundConsole g_found;

void RestoreFound() {
  std::lock_guard lock(g_foundMutex);
  if (!g_found.pending) return;
  g_found.pending = false;
  for (int i = 0; i < g_found.modeCount; ++i) ::SetConsoleMode(g_found.modes[i].handle, g_found.modes[i].mode);
  if (g_found.outputCodePage != 0) ::SetConsoleOutputCP(g_found.outputCodePage);
}

// Registered before any handler of the program, so it runs last: only when
// the process is about to end by the default handler.
BOOL WINAPI RestoreBeforeTheEnd(DWORD /*event*/) {
  RestoreFound();
  return FALSE;
}

void RecordMode(HANDLE handle) {
  DWORD mode = 0;
  if (!::GetConsoleMode(handle, &mode)) return;
  // Standard output and standard error are often the same console.
  for (int i = 0; i < g_found.modeCount; ++i) {
    if (g_found.modes[i].handle == handle) return;
  }
  g_found.modes[g_found.modeCount++] = {handle, mode};
}

}  // namespace

PreparedConsole::PreparedConsole() {
  {
    std::lock_guard lock(g_foundMutex);
    g_found = {};
    g_found.outputCodePage = ::GetConsoleOutputCP();
    RecordMode(::GetStdHandle(STD_OUTPUT_HANDLE));
    RecordMode(::GetStdHandle(STD_ERROR_HANDLE));
    g_found.pending = true;
  }
  ::SetConsoleCtrlHandler(RestoreBeforeTheEnd, TRUE);
  // Without this the console shows each byte of "ö" in the OEM code page.
  ::SetConsoleOutputCP(CP_UTF8);
  // The progress line clears to its end with ESC [K. A legacy console
  // refuses the mode, and the line is then cleared with spaces.
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
      ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
}

PreparedConsole::~PreparedConsole() {
  RestoreFound();
  ::SetConsoleCtrlHandler(RestoreBeforeTheEnd, FALSE);
}

void PreparedConsole::Restore() { RestoreFound(); }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    args.push_back(ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
  }
  ::LocalFree(wide);
  return args;
}

bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }

bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

bool StderrTakesEscapes() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0 &&
         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::string DevicePathOfPortOption(const std::string& port) {
  // A path ("\\.\COM5", a file) is used as it stands.
  if (port.empty() || port.find_first_of("\\/:") != std::string::npos) return port;
  return PlatformDevicePath(FromUtf8(port));
}

std::FILE* CreateFileForWriting(const std::string& path) {
  const std::u16string wide = FromUtf8(path);
  return ::_wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), L"w");
}

}  // namespace deza::cli
