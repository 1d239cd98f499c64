// Serial ports as libudev sees them: every tty device backed by hardware,
// with the USB identifiers of its adapter written into the device path in the
// form the bridge search looks for ("usb#vid_10c4&pid_ea60#<serial>#<syspath>").
#include <dirent.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/BridgeDiscovery.h"
#include "link/Text.h"

namespace deza {
namespace {

struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
};
struct DeviceUnref {
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using DevicePtr = std::unique_ptr<udev_device, DeviceUnref>;
struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirClose>;

constexpr char kTtyClassDir[] = "/sys/class/tty";
constexpr std::string_view kVirtualDevices = "/sys/devices/virtual/";

std::string_view OrEmpty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// sysfs gives "10c4"; the search wants exactly four lower-case digits.
std::string UsbIdText(const char* sysfsValue) {
  std::string id;
  for (char c : OrEmpty(sysfsValue)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (id.size() < 4) id.insert(0, 4 - id.size(), '0');
  return id;
}

// Consoles, ptys and the like live under /sys/devices/virtual and have no
// parent device; a port without a device node could not be opened anyway.
bool IsHardwarePort(udev_device* dev) {
  if (udev_device_get_parent(dev) == nullptr) return false;
  if (OrEmpty(udev_device_get_syspath(dev)).starts_with(kVirtualDevices)) return false;
  return udev_device_get_devnode(dev) != nullptr;
}

// The sysfs paths of the tty devices that are not virtual, in path order (the
// order libudev's enumeration gives). The class folder holds one link per
// tty; its target tells a virtual one without asking libudev, which costs a
// few hundred system calls per device. The monitor lists the ports every
// 200 ms while no bridge is open, and most ttys (consoles, ptys) are virtual.
std::vector<std::filesystem::path> CandidateTtyPaths() {
  std::vector<std::filesystem::path> paths;
  const DirPtr dir(::opendir(kTtyClassDir));
  if (!dir) return paths;
  const std::filesystem::path classDir(kTtyClassDir);
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    const std::filesystem::path link = classDir / entry->d_name;
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // Not a link (an old sysfs layout): the class entry is the device itself.
    const std::filesystem::path path =
        n > 0 ? (classDir / std::string_view(target, static_cast<std::size_t>(n))).lexically_normal() : link;
    if (!path.native().starts_with(kVirtualDevices)) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The USB device the port hangs off, if any; owned by `dev`.
udev_device* UsbParent(udev_device* dev) {
  return udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
}

std::string DevicePath(udev_device* dev) {
  const std::string syspath(OrEmpty(udev_device_get_syspath(dev)));
  udev_device* usb = UsbParent(dev);
  if (usb == nullptr) return syspath;
  std::string serial(OrEmpty(udev_device_get_sysattr_value(usb, "serial")));
  if (serial.empty()) serial = "0";
  return "usb#vid_" + UsbIdText(udev_device_get_sysattr_value(usb, "idVendor")) + "&pid_" +
         UsbIdText(udev_device_get_sysattr_value(usb, "idProduct")) + "#" + serial + "#" + syspath;
}

std::string ProductName(udev_device* dev) {
  for (const char* key : {"ID_MODEL_FROM_DATABASE", "ID_MODEL"}) {
    const std::string_view value = OrEmpty(udev_device_get_property_value(dev, key));
    if (!value.empty()) return std::string(value);
  }
  if (udev_device* usb = UsbParent(dev)) {
    const std::string_view product = OrEmpty(udev_device_get_sysattr_value(usb, "product"));
    if (!product.empty()) return std::string(product);
  }
  return "Serial port";
}

// "CP2102 USB to UART Bridge Controller (ttyUSB0)": the port name in
// parentheses at the end, where CutPortName finds it.
std::string FriendlyName(udev_device* dev) {
  return ProductName(dev) + " (" + std::string(OrEmpty(udev_device_get_sysname(dev))) + ")";
}

struct EnumerateUnref {
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
using EnumeratePtr = std::unique_ptr<udev_enumerate, EnumerateUnref>;

// The sysfs paths of the devices of a subsystem below `parent`.
std::vector<std::string> ChildPaths(udev* context, udev_device* parent, const char* subsystem) {
  std::vector<std::string> paths;
  const EnumeratePtr e(udev_enumerate_new(context));
  if (!e || udev_enumerate_add_match_subsystem(e.get(), subsystem) < 0) return paths;
  if (parent != nullptr && udev_enumerate_add_match_parent(e.get(), parent) < 0) return paths;
  if (udev_enumerate_scan_devices(e.get()) < 0) return paths;
  for (udev_list_entry* entry = udev_enumerate_get_list_entry(e.get()); entry != nullptr;
       entry = udev_list_entry_get_next(entry)) {
    paths.emplace_back(OrEmpty(udev_list_entry_get_name(entry)));
  }
  return paths;
}

bool IsBridgeId(const std::string& vid, const std::string& pid) {
  const std::u16string ids = FromUtf8("vid_" + vid + "&pid_" + pid);
  return ids == kBridgeIdCp210x || ids == kBridgeIdSecond;
}

}  // namespace

std::vector<SBridgeWithoutPort> ListBridgesWithoutPort() {
  std::vector<SBridgeWithoutPort> bridges;
  const UdevPtr context(udev_new());
  if (!context) return bridges;
  for (const std::string& path : ChildPaths(context.get(), nullptr, "usb")) {
    const DevicePtr usb(udev_device_new_from_syspath(context.get(), path.c_str()));
    if (!usb || OrEmpty(udev_device_get_devtype(usb.get())) != "usb_device") continue;
    const std::string vid = UsbIdText(udev_device_get_sysattr_value(usb.get(), "idVendor"));
    const std::string pid = UsbIdText(udev_device_get_sysattr_value(usb.get(), "idProduct"));
    if (!IsBridgeId(vid, pid)) continue;
    if (!ChildPaths(context.get(), usb.get(), "tty").empty()) continue;
    SBridgeWithoutPort bridge;
    bridge.usbId = vid + ":" + pid;
    bridge.product = std::string(OrEmpty(udev_device_get_sysattr_value(usb.get(), "product")));
    bridge.location = std::string(OrEmpty(udev_device_get_sysname(usb.get())));
    for (const std::string& child : ChildPaths(context.get(), usb.get(), "usb")) {
      const DevicePtr dev(udev_device_new_from_syspath(context.get(), child.c_str()));
      if (!dev || OrEmpty(udev_device_get_devtype(dev.get())) != "usb_interface") continue;
      bridge.interfaceDrivers.emplace_back(OrEmpty(udev_device_get_driver(dev.get())));
    }
    bridges.push_back(std::move(bridge));
  }
  return bridges;
}

void ListSerialPorts(std::vector<SSerInfo>& ports) {
  const UdevPtr context(udev_new());
  if (!context) return;
  for (const std::filesystem::path& path : CandidateTtyPaths()) {
    // A device that vanished since the folder was read is simply not listed.
    const DevicePtr dev(udev_device_new_from_syspath(context.get(), path.c_str()));
    if (!dev || !IsHardwarePort(dev.get())) continue;
    ports.push_back(SSerInfo{FromUtf8(DevicePath(dev.get())), FromUtf8(FriendlyName(dev.get()))});
  }
}

}  // namespace deza
