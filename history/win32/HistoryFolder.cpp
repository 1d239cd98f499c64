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

}  // namespace deza
