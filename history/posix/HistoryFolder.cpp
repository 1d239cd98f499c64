#include <cstdlib>

#include "history/UpdateHistory.h"

namespace deza {

std::filesystem::path HistoryFolder() {
  // An XDG_DATA_HOME that is not absolute is to be ignored, as the XDG
  // base directory rules say.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/') return std::filesystem::path(dataHome) / "velbrook-deza";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "velbrook-deza";
  return {};
}

}  // namespace deza
