// Serial ports as libudev sees them: every tty device backed by hardware,
// with the USB identifiers of its adapter written into the device path in the
// form the bridge search looks for ("usb#vid_10c4&pid_ea60#<serial>#<syspath>").
#include <libudev.h>

#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deza/BridgeDiscovery.h"
#include "deza/Text.h"

namespace deza {
namespace {

struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
};
struct EnumerateUnref {
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
struct DeviceUnref {
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using EnumeratePtr = std::unique_ptr<udev_enumerate, EnumerateUnref>;
using DevicePtr = std::unique_ptr<udev_device, DeviceUnref>;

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
  if (OrEmpty(udev_device_get_syspath(dev)).starts_with("/sys/devices/virtual/")) return false;
  return udev_device_get_devnode(dev) != nullptr;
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

}  // namespace

void ListSerialPorts(std::vector<SSerInfo>& ports) {
  const UdevPtr context(udev_new());
  if (!context) return;
  const EnumeratePtr enumerate(udev_enumerate_new(context.get()));
  if (!enumerate) return;
  if (udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0) return;
  if (udev_enumerate_scan_devices(enumerate.get()) < 0) return;

  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    // A device that vanished between the scan and now is simply not listed.
    const DevicePtr dev(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!dev || !IsHardwarePort(dev.get())) continue;
    ports.push_back(SSerInfo{FromUtf8(DevicePath(dev.get())), FromUtf8(FriendlyName(dev.get()))});
  }
}

}  // namespace deza
