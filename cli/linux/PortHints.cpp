#include "cli/PortHints.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "link/BridgeDiscovery.h"
#include "link/posix/PortHolders.h"

namespace deza::cli {

namespace {

std::string GroupName(gid_t gid) {
  if (const group* g = ::getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}

std::string PermissionHint(const std::string& path) {
  struct stat st {};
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
  const std::vector<SPortHolder> holders = FindPortHolders(path);
  if (holders.empty()) {
    return path + " is in use by another program (not visible from here; `sudo fuser -v " + path +
           "` names it). Close that program and try again.";
  }
  std::string text = path + " is in use by";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    text += (i == 0 ? " " : ", ") + holders[i].name + " (pid " + std::to_string(holders[i].pid) + ")";
  }
  text += ". Close it and try again.";
  for (const SPortHolder& holder : holders) {
    if (holder.name == "ModemManager") {
      text += " ModemManager probes new serial ports: `sudo systemctl stop ModemManager`, or keep it "
              "off the bridge with ENV{ID_MM_DEVICE_IGNORE}=\"1\" in a udev rule.";
      break;
    }
  }
  return text;
}

}  // namespace

std::string ExplainOpenFailure(const std::string& devicePath) {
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

namespace {

// brltty, the braille display daemon, claims CP210x bridges because some
// braille displays use one; it detaches the serial driver and holds the
// device through usbfs. Without a driver at all, the module is missing.
std::string CauseAndFix(const SBridgeWithoutPort& bridge) {
  bool none = bridge.interfaceDrivers.empty();
  std::string other;
  for (const std::string& driver : bridge.interfaceDrivers) {
    if (driver == "usbfs") {
      return "A program holds it through usbfs; on most desktops that is brltty, the braille display "
             "daemon, which claims this bridge. If no braille display is used, uninstall brltty "
             "(`sudo apt remove brltty`, `sudo dnf remove brltty`), or stop it with "
             "`sudo systemctl mask --now brltty-udev.service brltty.service`; then plug the bridge in again.";
    }
    if (driver.empty()) none = true;
    if (!driver.empty() && driver != "cp210x" && other.empty()) other = driver;
  }
  if (!other.empty()) {
    return "Its interface is bound to the driver '" + other + "', not to cp210x. Unbind it or remove "
           "what loads it, then plug the bridge in again.";
  }
  if (none) {
    std::string text = "No driver is bound to it: the cp210x kernel module is not loaded or not installed. "
                       "Load it with `sudo modprobe cp210x` (some distributions ship it in a separate "
                       "package of kernel modules), then plug the bridge in again.";
    if (bridge.usbId != "10c4:ea60") {
      text += " If it still has no port, give the module its identifiers: `echo " + bridge.usbId.substr(0, 4) +
              " " + bridge.usbId.substr(5) + " | sudo tee /sys/bus/usb-serial/drivers/cp210x/new_id`.";
    }
    return text;
  }
  return "The cp210x driver has it but made no port; plug the bridge in again.";
}

}  // namespace

std::string BridgeWithoutPortHint() {
  std::string text;
  for (const SBridgeWithoutPort& bridge : ListBridgesWithoutPort()) {
    if (!text.empty()) text += "\n";
    text += "A USB bridge " + bridge.usbId + (bridge.product.empty() ? "" : " (" + bridge.product + ")") +
            " is plugged in, but the system gives it no serial port. " + CauseAndFix(bridge);
  }
  return text;
}

}  // namespace deza::cli
