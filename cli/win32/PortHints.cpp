#include "cli/PortHints.h"

#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>

#include "cli/win32/UsbBridges.h"
#include "link/BridgeDiscovery.h"
#include "link/Text.h"

namespace deza::cli {

namespace {

// "COM5" for "\\.\COM5": the name the user knows from Device Manager.
std::string PortName(const std::string& devicePath) {
  constexpr char kDevicePrefix[] = "\\\\.\\";
  return devicePath.starts_with(kDevicePrefix) ? devicePath.substr(sizeof kDevicePrefix - 1) : devicePath;
}

std::string SystemErrorText(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message = n > 0 ? std::u16string(reinterpret_cast<const char16_t*>(text), n) : u"";
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' || message.back() == u'.' ||
                              message.back() == u' ')) {
    message.pop_back();
  }
  if (message.empty()) return "system error " + std::to_string(error);
  return ToUtf8(message) + " (error " + std::to_string(error) + ")";
}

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

bool HasPortOf(const BridgeKind& kind, const std::vector<SSerInfo>& ports) {
  return std::any_of(ports.begin(), ports.end(), [&](const SSerInfo& port) {
    return Upper(port.strDevicePath).find(Upper(kind.portId)) != std::u16string::npos;
  });
}

}  // namespace

std::string ExplainOpenFailure(const SOpenFailure& failure) {
  const std::string name = PortName(failure.devicePath);
  switch (failure.kind) {
    case EOpenFailure::NotThere:
      return name + " is not there: the bridge was unplugged or has another COM port number "
                    "(`deza ports` lists the serial ports; Device Manager shows them under "
                    "\"Ports (COM & LPT)\").";
    case EOpenFailure::Held:
    case EOpenFailure::NoPermission:
      return name + " is in use by another program: Windows lets one program at a time open a COM "
                    "port. Close the program that has it open and try again. Usually that is a "
                    "terminal program (PuTTY, Tera Term, a serial monitor), another flashing or "
                    "ESC setup tool, a 3D-printer host (printer control or slicer software that "
                    "connects to the printer), or a modem or phone manager that probes new COM ports.";
    case EOpenFailure::NotSerialPort:
      return name + " is not a serial port.";
    case EOpenFailure::SettingsRefused:
      return name + " opened, but it failed while it was being set up (19200 8N1). Try again.";
    case EOpenFailure::SystemError:
      break;
  }
  return "Cannot open " + name + ": " + SystemErrorText(failure.systemError) + ".";
}

std::string OpensButFailsText(const std::string& devicePath) {
  return PortName(devicePath) + " opens, but every exchange over it failed (no echo of the bytes sent, or the "
                                "line hung up). Plug the bridge in again and try again.";
}

std::string BridgeWithoutPortHint(IUsbBus& bus, const std::vector<SSerInfo>& ports) {
  std::string text;
  for (const BridgeKind& kind : kBridges) {
    if (HasPortOf(kind, ports)) continue;
    for (const SUsbDevice& device : bus.PresentDevices()) {
      if (Upper(device.hardwareIds).find(kind.hardwareId) == std::u16string::npos) continue;
      if (!text.empty()) text += "\n";
      text += std::string("A USB bridge ") + kind.usbId +
              (device.description.empty() ? "" : " (" + ToUtf8(device.description) + ")") +
              " is plugged in, but Windows gives it no COM port: its driver is not installed. "
              "It needs Silicon Labs' CP210x USB to UART Bridge VCP driver, which Windows Update "
              "offers (Settings, Windows Update, Advanced options, Optional updates, Driver "
              "updates) and which Silicon Labs' website offers for download (\"CP210x VCP "
              "Windows\"). Install it, then plug the bridge in again.";
    }
  }
  return text;
}

std::string BridgeWithoutPortHint() {
  std::vector<SSerInfo> ports;
  ListSerialPorts(ports);
  return BridgeWithoutPortHint(SystemUsbBus(), ports);
}

namespace {

class SetupApiUsbBus final : public IUsbBus {
 public:
  std::vector<SUsbDevice> PresentDevices() override {
    std::vector<SUsbDevice> devices;
    const HDEVINFO set = ::SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return devices;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
      SUsbDevice device;
      device.hardwareIds = Property(set, info, SPDRP_HARDWAREID);
      if (device.hardwareIds.empty()) continue;
      device.description = Property(set, info, SPDRP_FRIENDLYNAME);
      if (device.description.empty()) device.description = Property(set, info, SPDRP_DEVICEDESC);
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
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, reinterpret_cast<BYTE*>(buffer),
                                             sizeof buffer - sizeof(wchar_t), nullptr)) {
      return {};
    }
    return reinterpret_cast<const char16_t*>(buffer);
  }
};

}  // namespace

IUsbBus& SystemUsbBus() {
  static SetupApiUsbBus bus;
  return bus;
}

}  // namespace deza::cli
