#include "cli/PortHints.h"

#include <windows.h>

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

std::string BridgeWithoutPortHint(const std::vector<SBridgeWithoutPort>& bridges) {
  std::string text;
  for (const SBridgeWithoutPort& bridge : bridges) {
    if (!text.empty()) text += "\n";
    text += "A USB bridge " + bridge.usbId + (bridge.product.empty() ? "" : " (" + bridge.product + ")") +
            " is plugged in, but Windows gives it no COM port: its driver is not installed. "
            "It needs Silicon Labs' CP210x USB to UART Bridge VCP driver, which Windows Update "
            "offers (Settings, Windows Update, Advanced options, Optional updates, Driver "
            "updates) and which Silicon Labs' website offers for download (\"CP210x VCP "
            "Windows\"). Install it, then plug the bridge in again.";
  }
  return text;
}

std::string BridgeWithoutPortHint() { return BridgeWithoutPortHint(ListBridgesWithoutPort()); }

}  // namespace deza::cli
