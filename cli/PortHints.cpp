/*
 * Explains in words why a serial device did not open. ExplainOpenFailure retries the open itself
 * and maps its errno to a hint. Permission failures name the device's group, and busy ones name
 * the processes FindPortHolders finds by scanning each /proc/<pid>/fd for the same character
 * device. When the retry does open, an exclusive flock and then tcgetattr tell apart a port held
 * elsewhere, a file that is not a serial port, and a passing failure.
 */
#include "cli/PortHints.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace deza::cli {

namespace {

std::string GroupName(gid_t gid) {
  // A group with no entry in the group database is shown by its number.
  if (const group* g = ::getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}

std::string PermissionHint(const std::string& path) {
  struct stat st {};
  // This default is used only when stat fails; otherwise the device's own group is named.
  std::string group = "dialout";
  if (::stat(path.c_str(), &st) == 0) group = GroupName(st.st_gid);
  return "Permission denied on " + path + ". The port belongs to the group '" + group +
         "': add yourself to it with `sudo usermod -aG " + group +
         " $USER`, then log out and in again. Or use the program's udev rule, which gives both "
         "bridges (10c4:ea60, 10c8:ea61) to the logged-in user: the package installs it as "
         "/usr/lib/udev/rules.d/70-velbrook-deza.rules; from a source build copy "
         "packaging/70-velbrook-deza.rules to /etc/udev/rules.d/. Then "
         "`sudo udevadm control --reload && sudo udevadm trigger` and plug the bridge in again.";
}

std::string BusyHint(const std::string& path) {
  const std::vector<PortHolder> holders = FindPortHolders(path);
  // An empty list also comes from fd directories this process may not read, since their errors are
  // swallowed, so the text points to fuser run with sudo.
  if (holders.empty()) {
    return path + " is in use by another program (not visible from here; `sudo fuser -v " + path +
           "` names it). Close that program and try again.";
  }
  std::string text = path + " is in use by";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    text += (i == 0 ? " " : ", ") + holders[i].name + " (pid " + std::to_string(holders[i].pid) + ")";
  }
  text += ". Close it and try again.";
  for (const PortHolder& holder : holders) {
    if (holder.name == "ModemManager") {
      text += " ModemManager probes new serial ports: `sudo systemctl stop ModemManager`, or keep it "
              "off the bridge with ENV{ID_MM_DEVICE_IGNORE}=\"1\" in a udev rule.";
      break;
    }
  }
  return text;
}

std::string Comm(const std::filesystem::path& procDir) {
  std::ifstream in(procDir / "comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "an unnamed process" : name;
}

}  // namespace

std::vector<PortHolder> FindPortHolders(const std::string& devicePath) {
  std::vector<PortHolder> holders;
  struct stat device {};
  // A path that is missing or is not a character device has no holders to find.
  if (::stat(devicePath.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return holders;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pidText = proc.path().filename().string();
    // Only all-digit names under /proc are processes: '1234' passes, 'self' is skipped.
    if (pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    // Skips this process, because the retried open in ExplainOpenFailure is still held when
    // BusyHint calls this and would otherwise list the program itself.
    if (pid == self) continue;
    std::error_code fdError;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdError)) {
      struct stat st {};
      if (::stat(fd.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev) {
        holders.push_back({pid, Comm(proc.path())});
        // One matching descriptor is enough, so each process is listed once.
        break;
      }
    }
  }
  return holders;
}

std::string ExplainOpenFailure(const std::string& devicePath) {
  // O_NONBLOCK keeps the open from waiting on modem lines, and O_NOCTTY keeps the port from
  // becoming the controlling terminal.
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    switch (error) {
      case ENOENT:
      case ENODEV:
      case ENXIO:
        return devicePath + " is not there: the bridge was unplugged or has another name "
                            "(`deza ports` lists the serial ports).";
      case EACCES:
      case EPERM:
        return PermissionHint(devicePath);
      case EBUSY:
        return BusyHint(devicePath);
      default:
        return "Cannot open " + devicePath + ": " + std::strerror(error) + ".";
    }
  }
  std::string text;
  termios tio{};
  // A lock held elsewhere counts as busy even though the open itself succeeded.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    text = BusyHint(devicePath);
  } else if (::tcgetattr(fd, &tio) != 0) {
    text = devicePath + " is not a serial port.";
  } else {
    text = devicePath + " opens now; it failed while it was being set up (19200 8N1). Try again.";
  }
  ::close(fd);
  return text;
}

}  // namespace deza::cli
