// The holders of a device, read from /proc/<pid>/fd: each entry there is a
// link to an open file, and stat() through it gives the device number.
#include "link/posix/PortHolders.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

namespace deza {
namespace {

// Unix98 pseudo-terminal slaves (/dev/pts/N) use majors 136 to 143; the
// master side of every one of them is /dev/ptmx, 5:2.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
const dev_t kPtmx = makedev(5, 2);

std::optional<long> PtyIndex(dev_t device) {
  const unsigned major = ::major(device);
  if (major < kPtySlaveMajorFirst || major > kPtySlaveMajorLast) return std::nullopt;
  return static_cast<long>(major - kPtySlaveMajorFirst) * 256 + ::minor(device);
}

// The pseudo-terminal a master descriptor belongs to, from its fdinfo
// ("tty-index:"); nullopt where the kernel does not say.
std::optional<long> MasterIndex(const std::filesystem::path& procDir, const std::string& fd) {
  std::ifstream info(procDir / "fdinfo" / fd);
  std::string line;
  constexpr std::string_view kKey = "tty-index:";
  while (std::getline(info, line)) {
    if (line.starts_with(kKey)) {
      try {
        return std::stol(line.substr(kKey.size()));
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

std::string Comm(const std::filesystem::path& procDir) {
  std::ifstream in(procDir / "comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "an unnamed process" : name;
}

}  // namespace

std::vector<SPortHolder> FindPortHolders(const std::string& devicePath) {
  std::vector<SPortHolder> holders;
  struct stat device {};
  if (::stat(devicePath.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return holders;
  const std::optional<long> ptyIndex = PtyIndex(device.st_rdev);
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pidText = proc.path().filename().string();
    if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    if (pid == self) continue;
    bool holdsDevice = false;
    bool holdsFarEnd = false;
    std::error_code fdError;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdError)) {
      struct stat st {};
      if (::stat(fd.path().c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
      if (st.st_rdev == device.st_rdev) {
        holdsDevice = true;
      } else if (ptyIndex && st.st_rdev == kPtmx &&
                 MasterIndex(proc.path(), fd.path().filename().string()) == ptyIndex) {
        holdsFarEnd = true;
      }
      // Without a pseudo-terminal there is no far end to look for.
      if (holdsDevice && !ptyIndex) break;
    }
    if (holdsDevice) holders.push_back({pid, Comm(proc.path()), holdsFarEnd});
  }
  return holders;
}

}  // namespace deza
