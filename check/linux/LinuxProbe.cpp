/*
 * Answers the connection check's system questions on Linux from libudev, /proc and the user and
 * group databases. BridgePorts and BridgesWithoutPort enumerate the bridges, and FindingsFor sorts
 * each portless bridge by the drivers bound to its interfaces. PathFindings and
 * OpenFailureFindings explain a port before and after a failed open, with PermissionFinding
 * matching the port's group against the user's session groups. OpenedPortFindings warns when
 * ModemManager may reach an open port. Most fixes carry a shell command for the user to copy.
 */
#include "check/linux/LinuxProbe.h"

#include <grp.h>
#include <libudev.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/BridgeDiscovery.h"
#include "link/Text.h"
#include "link/posix/PortHolders.h"

namespace deza {

namespace {

namespace fs = std::filesystem;

// Deleters that let unique_ptr release udev handles with their unref calls when a lookup returns
// early.
struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
};
struct DeviceUnref {
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

// "10c4:ea60" from a device path that carries "vid_10c4&pid_ea60".
std::string UsbIdIn(const std::string& devicePath) {
  const std::size_t vid = devicePath.find("vid_");
  const std::size_t pid = devicePath.find("&pid_");
  if (vid == std::string::npos || pid == std::string::npos) return {};
  // Takes the four characters after each marker: a path carrying "vid_10c4&pid_ea60" gives
  // "10c4:ea60", and a path without both markers gives an empty id.
  return devicePath.substr(vid + 4, 4) + ":" + devicePath.substr(pid + 5, 4);
}

// The USB device's name ("1-1.2") in the sysfs path at the end of a device
// path: the last component of digits, dashes and dots.
std::string LocationIn(const std::string& devicePath) {
  std::string found;
  // Without a '#', rfind returns npos and npos + 1 wraps to 0, so the whole path is scanned; each
  // later match replaces the earlier one, so the last qualifying component wins.
  std::stringstream parts(devicePath.substr(devicePath.rfind('#') + 1));
  for (std::string part; std::getline(parts, part, '/');) {
    // Requiring a dash keeps out components made of digits alone.
    if (part.find('-') != std::string::npos && part.find_first_not_of("0123456789-.") == std::string::npos) {
      found = part;
    }
  }
  return found;
}

bool ProgramRunning(const std::string& name) {
  std::error_code ec;
  // An unreadable /proc sets ec and ends the loop at once, so the answer is false; entries without
  // a comm file fail getline and are passed over. comm holds the name cut to 15 characters.
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    std::ifstream comm(proc.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

std::string TtyProperty(const std::string& devicePath, const char* property, bool& known) {
  // known separates a port udev has no tty device for from one whose property is merely unset;
  // both return an empty string.
  known = false;
  std::unique_ptr<udev, UdevUnref> u(udev_new());
  if (!u) return {};
  const std::string sysname = fs::path(devicePath).filename().string();
  // udev looks the tty up by its kernel name, the path's last component: /dev/ttyUSB0 gives
  // ttyUSB0.
  std::unique_ptr<udev_device, DeviceUnref> dev(udev_device_new_from_subsystem_sysname(u.get(), "tty", sysname.c_str()));
  if (!dev) return {};
  known = true;
  const char* value = udev_device_get_property_value(dev.get(), property);
  return value ? value : "";
}

std::string UserName() {
  if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
  // Without a passwd entry the user is named by number, for example 'uid 1000'.
  return "uid " + std::to_string(::geteuid());
}

enum class EMembership { InSession, ListedOnly, No };

// InSession means the process already has the group, as effective or supplementary gid; ListedOnly
// means the user database lists the user in it but this session does not carry it; an unknown
// group is No.
EMembership Membership(const std::string& groupName) {
  const group* g = ::getgrnam(groupName.c_str());
  if (g == nullptr) return EMembership::No;
  const gid_t gid = g->gr_gid;
  if (::getegid() == gid) return EMembership::InSession;
  // getgroups with size 0 returns the count; a -1 error is clamped to 0 here and for n below, so
  // the search then covers nothing.
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  if (std::find(groups.begin(), groups.begin() + std::max(0, n), gid) != groups.begin() + std::max(0, n)) {
    return EMembership::InSession;
  }
  const passwd* pw = ::getpwuid(::geteuid());
  if (pw == nullptr) return EMembership::No;
  // The passwd primary group and gr_mem are what the user database records, so a match found only
  // there yields ListedOnly.
  if (pw->pw_gid == gid) return EMembership::ListedOnly;
  const std::string user = pw->pw_name;
  for (char** member = g->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (user == *member) return EMembership::ListedOnly;
  }
  return EMembership::No;
}

// Shared command for the fixes that only need udev's rules applied again to a plugged-in bridge.
constexpr char kReloadUdev[] = "sudo udevadm control --reload && sudo udevadm trigger";

std::string HolderList(const std::vector<SPortUser>& holders) {
  std::string text;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    // Each holder appears as 'name (pid N)', separated by commas.
    text += (i == 0 ? "" : ", ") + holders[i].name + " (pid " + std::to_string(holders[i].pid) + ")";
  }
  return text;
}

// ModemManager first where it is among the holders: it is the one that comes
// back on every plug-in; the others are named after it.
std::vector<SFinding> HeldFindings(const SOpenFailure& failure, const std::string& bridge) {
  const std::string& path = failure.devicePath;
  // With no holder known, the finding points to fuser on the path instead of naming a program.
  if (failure.holders.empty()) {
    return {{"port-held", path + " is in use by another program, which is not visible from here.",
             "Find the program with the command below, close it and try again.", "sudo fuser -v " + path, bridge}};
  }
  std::vector<SFinding> findings;
  std::vector<SPortUser> others;
  for (const SPortUser& holder : failure.holders) {
    // Each ModemManager holder gets its own finding, pushed during the loop, so these come before
    // the single port-held finding for the rest.
    if (holder.name != "ModemManager") {
      others.push_back(holder);
      continue;
    }
    findings.push_back(
        {"held-by-modemmanager",
         path + " is in use by ModemManager (pid " + std::to_string(holder.pid) +
             "), which probes new serial ports for modems; its probing bytes reach the device.",
         "Keep ModemManager off the bridge: install this program's udev rule, which sets "
         "ENV{ID_MM_DEVICE_IGNORE}=\"1\" on the bridge, then plug the bridge in again. Until then, stop "
         "ModemManager with the command below.",
         "sudo systemctl stop ModemManager", bridge});
  }
  if (!others.empty()) {
    findings.push_back({"port-held", path + " is in use by " + HolderList(others) + ".",
                        "Close " + others.front().name +
                            " (a serial terminal, a 3D-printer host or an IDE's serial monitor holds ports like "
                            "this), then try again.",
                        "", bridge});
  }
  return findings;
}

std::string UsbLabel(const SBridgeWithoutPort& bridge) {
  return bridge.usbId + (bridge.location.empty() ? "" : " at " + bridge.location);
}

}  // namespace

std::vector<SBridgePort> CLinuxProbe::BridgePorts() {
  std::vector<SSerInfo> ports;
  ListSerialPorts(ports);
  std::vector<SBridgePort> bridges;
  for (const SSerInfo& port : ports) {
    if (!IsBridgePort(port)) continue;
    const std::string id = ToUtf8(port.strDevicePath);
    // The device path comes from the friendly name, while the USB id and location are parsed from
    // the listing's device path string.
    bridges.push_back({PlatformDevicePath(CutPortName(port.strFriendlyName)), UsbIdIn(id), LocationIn(id)});
  }
  return bridges;
}

std::vector<SFinding> CLinuxProbe::BridgesWithoutPort() { return FindingsFor(ListBridgesWithoutPort()); }

std::string CLinuxProbe::FindRule(const std::string& name) const {
  for (const std::string& dir : m_places.ruleDirs) {
    std::error_code ec;
    // Directories are searched in m_places.ruleDirs order and the first hit wins; a filesystem
    // error counts as not found.
    if (fs::exists(fs::path(dir) / name, ec)) return (fs::path(dir) / name).string();
  }
  return {};
}

std::string CLinuxProbe::BrlttyRuleFor(const std::string& usbId) const {
  // Expects usbId in the 'vvvv:pppp' form: '10c4:ea60' becomes the needle '10c4/ea60', searched in
  // the text of every rule file whose name contains brltty.
  const std::string needle = usbId.substr(0, 4) + "/" + usbId.substr(5);
  for (const std::string& dir : m_places.ruleDirs) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find("brltty") == std::string::npos) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find(needle) != std::string::npos) return entry.path().string();
    }
  }
  return {};
}

std::vector<SFinding> CLinuxProbe::FindingsFor(const std::vector<SBridgeWithoutPort>& bridges) {
  std::vector<SFinding> findings;
  for (const SBridgeWithoutPort& bridge : bridges) {
    const std::string label = UsbLabel(bridge);
    const std::string where = "The bridge " + label + (bridge.product.empty() ? "" : " (" + bridge.product + ")") +
                              " is on the USB bus without a serial port: ";
    const auto has = [&](const std::string& driver) {
      return std::find(bridge.interfaceDrivers.begin(), bridge.interfaceDrivers.end(), driver) !=
             bridge.interfaceDrivers.end();
    };
    std::string other;
    // other is the first driver that is neither empty, usbfs nor cp210x; any later ones are
    // ignored.
    for (const std::string& driver : bridge.interfaceDrivers) {
      if (!driver.empty() && driver != "usbfs" && driver != "cp210x" && other.empty()) other = driver;
    }
    // The cases are tried in order: usbfs wins over any other driver and another driver over a
    // missing one, and a bridge bound only to cp210x falls through to tty-not-made.
    if (has("usbfs")) {
      // brltty's udev rule names 10c4:ea60 because some braille displays use
      // that bridge; it then claims every such bridge. Overriding its rule
      // file in /etc with the bridge's line commented out keeps it off this
      // bridge and on every braille display.
      const bool brltty = ProgramRunning("brltty");
      std::string rule = BrlttyRuleFor(bridge.usbId);
      const std::string name = rule.empty() ? "85-brltty.rules" : fs::path(rule).filename().string();
      // When no brltty rule is found, or the one found lies under /etc, the sed reads the
      // installed copy under /usr/lib/udev/rules.d/, so the pipeline never reads the file its tee
      // rewrites.
      if (rule.empty() || rule.starts_with("/etc/")) rule = "/usr/lib/udev/rules.d/" + name;
      // The slash is escaped because the sed address is itself delimited by slashes: '10c4:ea60'
      // becomes 10c4\/ea60, and every matching line gets a leading #.
      const std::string pattern = bridge.usbId.substr(0, 4) + "\\/" + bridge.usbId.substr(5);
      findings.push_back(
          {"tty-claimed-by-usbfs",
           where + "a program holds it through usbfs" +
               (brltty ? "; brltty, the braille display daemon, is running and claims this bridge."
                       : "; on most desktops that is brltty, the braille display daemon, which claims this bridge."),
           "Keep brltty off this bridge only: the command below copies brltty's udev rule to /etc/udev/rules.d/ "
           "with the line for " + bridge.usbId + " commented out, which overrides the installed rule and leaves "
           "braille displays working. Then plug the bridge in again. Only if that does not help and no braille "
           "display is used on this PC, remove brltty (sudo apt remove brltty) as the last resort.",
           "sed '/" + pattern + "/s/^/#/' " + rule + " | sudo tee /etc/udev/rules.d/" + name +
               " >/dev/null && sudo udevadm control --reload",
           label});
    } else if (!other.empty()) {
      // The interface name appends ':1.0' to the USB location, for example '1-1.2:1.0', which is
      // the name the driver's unbind and bind files take.
      const std::string iface = bridge.location + ":1.0";
      findings.push_back(
          {"tty-other-driver",
           where + "its interface is bound to the driver '" + other + "', not to cp210x.",
           "Hand the interface to cp210x with the command below, or remove what loads '" + other +
               "' for this bridge; then plug the bridge in again.",
           "echo -n " + iface + " | sudo tee /sys/bus/usb/drivers/" + other + "/unbind && echo -n " + iface +
               " | sudo tee /sys/bus/usb/drivers/cp210x/bind",
           label});
    } else if (bridge.interfaceDrivers.empty() || has("")) {
      // The module knows 10c4:ea60 by itself; the second bridge's identifiers
      // it must be given.
      const bool known = bridge.usbId == "10c4:ea60";
      // For other ids such as 10c8:ea61, the command also writes 'vendor product' to cp210x's
      // new_id file after loading the module.
      const std::string newId = "echo " + bridge.usbId.substr(0, 4) + " " + bridge.usbId.substr(5) +
                                " | sudo tee /sys/bus/usb-serial/drivers/cp210x/new_id";
      findings.push_back(
          {"tty-no-driver",
           where + "no driver is bound to it; the cp210x kernel module is not loaded or not installed.",
           "Load the cp210x module with the command below (some distributions ship it in a separate package of "
           "kernel modules, e.g. linux-modules-extra)" +
               std::string(known ? "" : "; it does not know " + bridge.usbId + " by itself, so the command also "
                                       "gives it the bridge's identifiers") +
               ". Then plug the bridge in again.",
           known ? "sudo modprobe cp210x" : "sudo modprobe cp210x && " + newId, label});
    } else {
      // Reached only when cp210x is the sole driver named for the interfaces, so the bridge is
      // bound but no tty appeared.
      findings.push_back({"tty-not-made", where + "the cp210x driver has it but made no port.",
                          "Unplug the bridge and plug it in again.", "", label});
    }
  }
  return findings;
}

std::vector<SFinding> CLinuxProbe::PathFindings(const std::string& devicePath, const std::string& bridge) {
  struct stat st {};
  if (::stat(devicePath.c_str(), &st) != 0) {
    // A path that cannot be examined for lack of permission is left to the open, whose permission
    // finding names the group and user.
    if (errno == EACCES) return {};  // the open says why
    // Any other stat error is reported as a missing path.
    return {{"port-missing", devicePath + " does not exist.",
             "Check the device path: the bridge's port is usually /dev/ttyUSB0; deza ports lists the serial ports. "
             "If the bridge was just unplugged, plug it in again.",
             "deza ports", bridge}};
  }
  if (S_ISDIR(st.st_mode)) {
    return {{"port-is-directory", devicePath + " is a directory, not a serial port.",
             "Name the serial port itself, e.g. /dev/ttyUSB0; deza ports lists them.", "deza ports", bridge}};
  }
  if (!S_ISCHR(st.st_mode)) {
    return {{"not-a-serial-port", devicePath + " is not a serial port (not a character device).",
             "Name the serial port itself, e.g. /dev/ttyUSB0; deza ports lists them.", "deza ports", bridge}};
  }
  return {};
}

SFinding CLinuxProbe::PermissionFinding(const SOpenFailure& failure, const std::string& bridge) const {
  const std::string& path = failure.devicePath;
  // Without a recorded group, the port is taken to belong to dialout.
  const std::string group = failure.group.empty() ? "dialout" : failure.group;
  const std::string user = UserName();
  const std::string rule = FindRule(kOurUdevRule);
  const std::string ruleFact = rule.empty() ? " This program's udev rule (" + std::string(kOurUdevRule) +
                                                  "), which gives the bridge to the logged-in user, is not installed."
                                            : " This program's udev rule is installed (" + rule + ").";
  const std::string seen = "Permission denied on " + path + ": it belongs to the group '" + group + "', ";
  // Membership decides the case: ListedOnly needs a new login, InSession means the port's mode
  // denies the group, and only No falls through to the rule-dependent advice below.
  switch (Membership(group)) {
    case EMembership::ListedOnly:
      return {"tty-group-not-active",
              seen + "and the user '" + user + "' is in that group, but not in this login session." + ruleFact,
              "Log out and in again (or restart the PC), so that the new group membership takes effect.", "", bridge};
    case EMembership::InSession:
      return {"tty-no-permission",
              seen + "and the user '" + user + "' is in that group, but the port gives the group no access." +
                  ruleFact,
              "Reload udev's rules with the command below and plug the bridge in again.", kReloadUdev, bridge};
    case EMembership::No:
      break;
  }
  // An installed rule that still left the port inaccessible points to rules not applied again, so
  // reloading comes first and joining the group is the alternative.
  if (!rule.empty()) {
    return {"tty-no-permission",
            seen + "and the user '" + user + "' is not in it." + ruleFact +
                " It did not apply to this port: the rules were not reloaded since, or this is no login session.",
            "Reload udev's rules with the command below and plug the bridge in again; or add yourself to the group "
            "with sudo usermod -aG " + group + " $USER and log in again.",
            kReloadUdev, bridge};
  }
  return {"tty-no-permission",
          seen + "and the user '" + user + "' is not in it." + ruleFact,
          "Add yourself to the group '" + group + "' with the command below, then log out and in again. Or install "
          "the udev rule: the package installs it; from a source build copy packaging/" + std::string(kOurUdevRule) +
          " to /etc/udev/rules.d/ and run " + kReloadUdev + ".",
          "sudo usermod -aG " + group + " $USER", bridge};
}

std::vector<SFinding> CLinuxProbe::OpenFailureFindings(const SOpenFailure& failure, const std::string& bridge) {
  const std::string& path = failure.devicePath;
  switch (failure.kind) {
    case EOpenFailure::NotThere:
      // PathFindings is asked again: a specific reason it finds now is returned; when it finds
      // nothing, the plain 'not there any more' finding is returned instead.
      return PathFindings(path, bridge).empty()
                 ? std::vector<SFinding>{{"port-missing", path + " is not there any more.",
                                          "Plug the bridge in again.", "", bridge}}
                 : PathFindings(path, bridge);
    case EOpenFailure::NoPermission:
      return {PermissionFinding(failure, bridge)};
    case EOpenFailure::Held:
      return HeldFindings(failure, bridge);
    case EOpenFailure::NotSerialPort:
      return {{"not-a-serial-port", path + " opens, but it is not a serial port (it has no line settings).",
               "Name the serial port itself, e.g. /dev/ttyUSB0; deza ports lists them.", "deza ports", bridge}};
    case EOpenFailure::SettingsRefused:
      return {{"settings-refused", path + " opened, but refused the line settings 19200 8N1.",
               "Unplug the bridge, plug it in again and try again.", "", bridge}};
    case EOpenFailure::SystemError:
      break;
  }
  // SystemError ends here, worded with strerror of the recorded code.
  return {{"open-failed",
           "Cannot open " + path + ": " + std::strerror(static_cast<int>(failure.systemError)) + " (error " +
               std::to_string(failure.systemError) + ").",
           "Unplug the bridge, plug it in again and try again.", "", bridge}};
}

std::vector<SFinding> CLinuxProbe::OpenedPortFindings(const SBridgePort& port, const std::string& bridge) {
  // There is nothing to warn about unless a process named ModemManager is running.
  if (!ProgramRunning("ModemManager")) return {};
  bool known = false;
  const std::string ignore = TtyProperty(port.devicePath, "ID_MM_DEVICE_IGNORE", known);
  // A port udev does not know (a pseudo-terminal) is no modem candidate.
  if (!known || ignore == "1") return {};
  return {{"modemmanager-not-ignored",
           "ModemManager is running and " + port.devicePath +
               " lacks the udev property ID_MM_DEVICE_IGNORE=1: ModemManager may probe it with bytes of its own, "
               "which reach the device.",
           "Install this program's udev rule, which sets ENV{ID_MM_DEVICE_IGNORE}=\"1\" on the bridge (the package "
           "installs it; from a source build copy packaging/" + std::string(kOurUdevRule) +
               " to /etc/udev/rules.d/), reload the rules with the command below and plug the bridge in again.",
           kReloadUdev, bridge}};
}

// The Linux build's factory: each call returns a new CLinuxProbe.
std::unique_ptr<ISystemProbe> MakePlatformProbe() { return std::make_unique<CLinuxProbe>(); }

}  // namespace deza
