/*
 * Finds the supported USB serial bridges that are present but have no COM port.
 * ListBridgesWithoutPort first takes the COM port list, then, for each bridge kind in kBridges
 * that no port's device path names, scans the USB devices that IUsbBus reports and records every
 * device whose hardware ID contains that kind's vendor and product. SetupApiUsbBus gets its
 * devices from SetupAPI's present-device list of the USB enumerator, reading each one's
 * properties, instance ID, problem code and driver key.
 */
#include "link/win32/UsbBridgeList.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>

#include "link/Text.h"

namespace deza {

namespace {

// Lets both sides of a match be compared case-insensitively: "usb\vid_10c4&pid_ea60" becomes
// "USB\VID_10C4&PID_EA60".
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) c = static_cast<char16_t>(std::towupper(c));
  return text;
}

struct BridgeKind {
  const char16_t* hardwareId;  // as Windows spells it in hardware IDs
  const char16_t* portId;      // as it occurs in a COM port's device path
  const char* usbId;
};

constexpr BridgeKind kBridges[] = {
    {u"VID_10C4&PID_EA60", kBridgeIdCp210x, "10c4:ea60"},
    {u"VID_10C8&PID_EA61", kBridgeIdSecond, "10c8:ea61"},
};

// A single port whose path contains the kind's identifier takes that kind out of the search,
// whatever other devices of it are plugged in.
bool HasPortOf(const BridgeKind& kind, const std::vector<SSerInfo>& ports) {
  return std::any_of(ports.begin(), ports.end(), [&](const SSerInfo& port) {
    return Upper(port.strDevicePath).find(Upper(kind.portId)) != std::u16string::npos;
  });
}

class SetupApiUsbBus final : public IUsbBus {
 public:
  std::vector<SUsbDevice> PresentDevices() override {
    std::vector<SUsbDevice> devices;
    // A null class with DIGCF_ALLCLASSES, limited to the "USB" enumerator: every present device
    // that enumerator created, of any class.
    const HDEVINFO set = ::SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return devices;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    // The loop stops at the first index SetupDiEnumDeviceInfo fails on, whatever the error.
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
      SUsbDevice device;
      device.hardwareIds = Property(set, info, SPDRP_HARDWAREID);
      // Without a hardware ID nothing could match a bridge kind, so the device is dropped.
      if (device.hardwareIds.empty()) continue;
      device.description = Property(set, info, SPDRP_FRIENDLYNAME);
      if (device.description.empty()) device.description = Property(set, info, SPDRP_DEVICEDESC);
      device.instanceId = InstanceId(set, info);
      device.problemCode = Problem(info);
      ReadDriver(set, info, device);
      devices.push_back(std::move(device));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return devices;
  }

 private:
  // The property's text; of a list of texts, the first.
  static std::u16string Property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
    wchar_t buffer[512] = {};
    DWORD type = 0;
    // One character is kept back, so the buffer always ends in a zero; of a REG_MULTI_SZ list the
    // conversion stops at the first terminator, leaving the first text. A longer value fails the
    // call and yields an empty text.
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, reinterpret_cast<BYTE*>(buffer),
                                             sizeof buffer - sizeof(wchar_t), nullptr)) {
      return {};
    }
    return reinterpret_cast<const char16_t*>(buffer);
  }
  static std::u16string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& info) {
    wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
    if (!::SetupDiGetDeviceInstanceIdW(set, &info, buffer, MAX_DEVICE_ID_LEN, nullptr)) return {};
    return reinterpret_cast<const char16_t*>(buffer);
  }
  // The driver's key holds what Device Manager shows on its Driver page.
  static void ReadDriver(HDEVINFO set, SP_DEVINFO_DATA& info, SUsbDevice& device) {
    // A device without a driver key is left with empty driver fields.
    const HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return;
    device.driverName = RegText(key, L"DriverDesc");
    device.driverVersion = RegText(key, L"DriverVersion");
    ::RegCloseKey(key);
  }
  static std::u16string RegText(HKEY key, const wchar_t* name) {
    wchar_t buffer[256] = {};
    DWORD type = 0;
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
      return {};
    }
    return reinterpret_cast<const char16_t*>(buffer);
  }
  // A device without a driver has CM_PROB_FAILED_INSTALL or CM_PROB_NOT_CONFIGURED.
  static unsigned long Problem(const SP_DEVINFO_DATA& info) {
    ULONG status = 0;
    ULONG problem = 0;
    if (::CM_Get_DevNode_Status(&status, &problem, info.DevInst, 0) != CR_SUCCESS) return 0;
    // A failed query and a device without DN_HAS_PROBLEM both give 0, the "no problem" value.
    return (status & DN_HAS_PROBLEM) != 0 ? problem : 0;
  }
};

}  // namespace

IUsbBus& SystemUsbBus() {
  static SetupApiUsbBus bus;
  return bus;
}

std::vector<SBridgeWithoutPort> ListBridgesWithoutPort(IUsbBus& bus, const std::vector<SSerInfo>& ports) {
  std::vector<SBridgeWithoutPort> bridges;
  for (const BridgeKind& kind : kBridges) {
    if (HasPortOf(kind, ports)) continue;
    // The device list is fetched again for each kind that lacks a port.
    for (const SUsbDevice& device : bus.PresentDevices()) {
      // Only the device side is upper-cased: the table's hardware IDs are already written in
      // capitals.
      if (Upper(device.hardwareIds).find(kind.hardwareId) == std::u16string::npos) continue;
      SBridgeWithoutPort bridge;
      bridge.usbId = kind.usbId;
      bridge.product = ToUtf8(device.description);
      bridge.location = ToUtf8(device.instanceId);
      bridge.problemCode = device.problemCode;
      bridges.push_back(std::move(bridge));
    }
  }
  return bridges;
}

std::vector<SBridgeWithoutPort> ListBridgesWithoutPort() {
  std::vector<SSerInfo> ports;
  ListSerialPorts(ports);
  return ListBridgesWithoutPort(SystemUsbBus(), ports);
}

}  // namespace deza
