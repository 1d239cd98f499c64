#include "cli/PortHints.h"

#include <cstring>
#include <vector>

#include "link/BridgeDiscovery.h"

namespace deza::cli {

namespace {

std::string PermissionHint(const std::string& path, std::string group) {
  if (group.empty()) group = "dialout";
  return "Permission denied on " + path + ". The port belongs to the group '" + group +
         "': add yourself to it with `sudo usermod -aG " + group +
         " $USER`, then log out and in again. Or use the program's udev rule, which gives both "
         "bridges (10c4:ea60, 10c8:ea61) to the logged-in user: the package installs it as "
         "/usr/lib/udev/rules.d/70-velbrook-deza.rules; from a source build copy "
         "packaging/70-velbrook-deza.rules to /etc/udev/rules.d/. Then "
         "`sudo udevadm control --reload && sudo udevadm trigger` and plug the bridge in again.";
}

std::string BusyHint(const std::string& path, const std::vector<SPortUser>& holders) {
  if (holders.empty()) {
    return path + " is in use by another program (not visible from here; `sudo fuser -v " + path +
           "` names it). Close that program and try again.";
  }
  std::string text = path + " is in use by";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    text += (i == 0 ? " " : ", ") + holders[i].name + " (pid " + std::to_string(holders[i].pid) + ")";
  }
  text += ". Close it and try again.";
  for (const SPortUser& holder : holders) {
    if (holder.name == "ModemManager") {
      text += " ModemManager probes new serial ports: `sudo systemctl stop ModemManager`, or keep it "
              "off the bridge with ENV{ID_MM_DEVICE_IGNORE}=\"1\" in a udev rule.";
      break;
    }
  }
  return text;
}

}  // namespace

std::string ExplainOpenFailure(const SOpenFailure& failure) {
  const std::string& path = failure.devicePath;
  switch (failure.kind) {
    case EOpenFailure::NotThere:
      return path + " is not there: the bridge was unplugged or has another name "
                    "(`deza ports` lists the serial ports).";
    case EOpenFailure::NoPermission:
      return PermissionHint(path, failure.group);
    case EOpenFailure::Held:
      return BusyHint(path, failure.holders);
    case EOpenFailure::NotSerialPort:
      return path + " is not a serial port.";
    case EOpenFailure::SettingsRefused:
      return path + " opened, but it failed while it was being set up (19200 8N1). Try again.";
    case EOpenFailure::SystemError:
      break;
  }
  return "Cannot open " + path + ": " + std::strerror(static_cast<int>(failure.systemError)) + ".";
}

std::string OpensButFailsText(const std::string& devicePath) {
  return devicePath + " opens, but every exchange over it failed (no echo of the bytes sent, or the "
                      "line hung up). Plug the bridge in again and try again.";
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

std::string BridgeWithoutPortHint() { return BridgeWithoutPortHint(ListBridgesWithoutPort()); }

std::string BridgeWithoutPortHint(const std::vector<SBridgeWithoutPort>& bridges) {
  std::string text;
  for (const SBridgeWithoutPort& bridge : bridges) {
    if (!text.empty()) text += "\n";
    text += "A USB bridge " + bridge.usbId + (bridge.product.empty() ? "" : " (" + bridge.product + ")") +
            " is plugged in, but the system gives it no serial port. " + CauseAndFix(bridge);
  }
  return text;
}

}  // namespace deza::cli
