#include <windows.h>

#include <string>

#include "history/UpdateHistory.h"

namespace deza {

// Read through the wide-character call: a user name outside the ANSI code
// page would come out of the 8-bit one as question marks.
std::filesystem::path HistoryFolder() {
  const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (size == 0) return {};
  std::wstring folder(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), size);
  if (length == 0 || length >= size) return {};
  folder.resize(length);
  return std::filesystem::path(folder) / L"Velbrook Vevaro ORSAN USB Deza";
}

// "Windows 10.0.19045": GetVersionEx reports what the program's manifest
// claims, so the version comes from ntdll's own call.
std::u16string OsDescription() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                               reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                         : nullptr;
  if (!get || get(&info) != 0) return u"Windows";
  const std::wstring text = L"Windows " + std::to_wstring(info.dwMajorVersion) + L"." +
                            std::to_wstring(info.dwMinorVersion) + L"." + std::to_wstring(info.dwBuildNumber);
  return std::u16string(text.begin(), text.end());
}

}  // namespace deza
