#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "history/UpdateHistory.h"
#include "link/Text.h"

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

// "Debian GNU/Linux 12 (bookworm); Linux 6.1.0-18-amd64 x86_64": the
// distribution from os-release where there is one, then the kernel.
std::u16string OsDescription() {
  std::string text;
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    text = line.substr(12);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    text += "; ";
  }
  utsname name{};
  if (uname(&name) == 0) text += std::string(name.sysname) + " " + name.release + " " + name.machine;
  return FromUtf8(text);
}

}  // namespace deza
