#include "cli/Platform.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "link/SerialBackend.h"
#include "link/Text.h"

namespace deza::cli {

namespace {

bool IsConsole(DWORD stdHandle) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(stdHandle), &mode) != 0;
}

}  // namespace

void PrepareConsole() {
  // Without this the console shows each byte of "ö" in the OEM code page.
  ::SetConsoleOutputCP(CP_UTF8);
  // The progress line clears to its end with ESC [K.
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
      ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
}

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
