/*
 * Answers the connection check's questions on Windows from the COM port list and the USB bus's
 * present devices, and turns what it finds into findings made of a statement, advice and often a
 * command to run. The port list comes from an injectable lister that is called again by each
 * query. The bus is held by reference, so it must outlive the probe. BridgePorts and
 * OpenedPortFindings tie a COM port to a bus device through the vid/pid pair parsed from their
 * texts. BridgesWithoutPort ties a bridge to its device by instance id, which adds the driver name
 * and version.
 */
#include "check/win32/Win32Probe.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "link/Text.h"

namespace deza {

namespace {

// "COM5" for "\\.\COM5": the name the user knows from Device Manager.
std::string PortName(const std::string& devicePath) {
  // In C this literal is the four characters backslash, backslash, dot, backslash, and sizeof also
  // counts its terminator, hence the minus one; a path without the prefix comes back unchanged.
  constexpr char kDevicePrefix[] = "\\\\.\\";
  return devicePath.starts_with(kDevicePrefix) ? devicePath.substr(sizeof kDevicePrefix - 1) : devicePath;
}

// Turns a Win32 error code into the system's message for it, with trailing line breaks, spaces and
// the final period cut so callers can embed it mid-sentence. For error 5 the result is the message
// text plus " (error 5)"; when the system has no text, it is "system error 5".
std::string SystemErrorText(unsigned long error) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the buffer and stores its pointer
  // into text, hence the cast of &text; n counts the characters without the terminator.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message = n > 0 ? std::u16string(reinterpret_cast<const char16_t*>(text), n) : u"";
  // The system-allocated buffer belongs to the caller and is released with LocalFree once it has
  // been copied.
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == u'\n' || message.back() == u'\r' || message.back() == u'.' || message.back() == u' ')) {
    message.pop_back();
  }
  if (message.empty()) return "system error " + std::to_string(error);
  return ToUtf8(message) + " (error " + std::to_string(error) + ")";
}

std::string Lower(std::string text) {
  // Lowers each byte on its own, which covers the ASCII "VID_"/"PID_" markers and hex digits this
  // file searches for.
  for (char& c : text) c = static_cast<char>(std::towlower(static_cast<unsigned char>(c)));
  return text;
}

// "10c4:ea60" from a path or hardware ID that carries vid_10c4&pid_ea60 in any case.
std::string UsbIdIn(const std::string& text) {
  // Lowering first makes the search blind to case; the four characters after each marker are taken
  // as they stand, so "USB\VID_10C4&PID_EA60\0001" gives "10c4:ea60". Text that lacks either
  // marker gives "", which callers treat as having no USB id.
  const std::string lower = Lower(text);
  const std::size_t vid = lower.find("vid_");
  const std::size_t pid = lower.find("&pid_");
  if (vid == std::string::npos || pid == std::string::npos) return {};
  return lower.substr(vid + 4, 4) + ":" + lower.substr(pid + 5, 4);
}

constexpr char kDriverDownload[] =
    "Silicon Labs' CP210x USB to UART Bridge VCP driver: Windows Update offers it (Settings, Windows Update, "
    "Advanced options, Optional updates, Driver updates), and Silicon Labs' website offers it for download "
    "(\"CP210x VCP Windows\").";

// The sentence appended to a finding, " Its driver: NAME, version V.", without the version part
// when none is known; it is empty when no device was matched or the device has no driver name.
std::string DriverFacts(const SUsbDevice* device) {
  if (device == nullptr || device->driverName.empty()) return {};
  return " Its driver: " + ToUtf8(device->driverName) +
         (device->driverVersion.empty() ? "" : ", version " + ToUtf8(device->driverVersion)) + ".";
}

// Chooses the finding by the device's problem code; the label names the bridge by USB id and
// instance location, and the pnputil commands quote that location as the instance id.
SFinding ProblemFinding(const SBridgeWithoutPort& bridge, const SUsbDevice* device) {
  const std::string label = bridge.usbId + " at " + bridge.location;
  const std::string where = "The bridge " + bridge.usbId + (bridge.product.empty() ? "" : " (" + bridge.product + ")") +
                            " is on the USB bus without a COM port: ";
  const std::string code = " (problem code " + std::to_string(bridge.problemCode) + ").";
  const std::string facts = DriverFacts(device);
  const std::string instance = "\"" + bridge.location + "\"";
  switch (bridge.problemCode) {
    // Code 0 means no problem is reported, yet there is no port either; it is treated like a
    // missing driver but ends with a bare period instead of the code.
    case 0:
    case kProblemNotConfigured:
    case kProblemFailedInstall:
      return {"com-driver-missing",
              where + "its driver is not installed" +
                  (bridge.problemCode == 0 ? std::string(".") : code),
              std::string("Install ") + kDriverDownload + " Then plug the bridge in again.",
              "start ms-settings:windowsupdate-optionalupdates", label};
    case kProblemFailedStart:
      return {"com-driver-failed-start", where + "its driver is installed but failed to start" + code + facts,
              "Unplug the bridge and plug it into another USB port. If that does not help, install the current CP210x "
              "VCP driver from Silicon Labs' website over the installed one and restart the PC; the command below "
              "(in an administrator's terminal) restarts the device.",
              "pnputil /restart-device " + instance, label};
    case kProblemDisabled:
      return {"com-device-disabled", where + "the device is disabled" + code + facts,
              "Enable it: in Device Manager right-click the bridge and choose Enable device, or run the command below "
              "in an administrator's terminal. Then plug the bridge in again.",
              "pnputil /enable-device " + instance, label};
    case kProblemUnsigned:
      return {"com-driver-unsigned", where + "Windows refused its driver's signature" + code + facts,
              "Install the current, signed CP210x VCP driver from Silicon Labs' website in its place (driver packages "
              "from elsewhere are often unsigned); do not turn driver signature enforcement off. Then plug the bridge "
              "in again.",
              "", label};
    // Every other code falls through to the general Device Manager finding below.
    default:
      break;
  }
  return {"com-device-problem", where + "Device Manager reports a problem" + code + facts,
          "Open Device Manager (the command below), look at the bridge's device status, and reinstall the CP210x VCP "
          "driver from Silicon Labs' website; then plug the bridge in again.",
          "devmgmt.msc", label};
}

}  // namespace

// An empty lister is replaced by the system's port listing, so tests can pass their own and
// production passes none.
CWin32Probe::CWin32Probe(IUsbBus& bus, PortLister lister) : m_bus(bus), m_lister(std::move(lister)) {
  if (!m_lister) m_lister = [](std::vector<SSerInfo>& ports) { ListSerialPorts(ports); };
}

// Lists again on each call, so each query sees the ports that are present at that moment.
std::vector<SSerInfo> CWin32Probe::Ports() {
  std::vector<SSerInfo> ports;
  m_lister(ports);
  return ports;
}

std::vector<SBridgePort> CWin32Probe::BridgePorts() {
  std::vector<SBridgePort> bridges;
  for (const SSerInfo& port : Ports()) {
    if (!IsBridgePort(port)) continue;
    // The device path is built from the port name cut out of the friendly name, and the USB id
    // from the SetupAPI device path; the third member keeps its default.
    bridges.push_back({PlatformDevicePath(CutPortName(port.strFriendlyName)), UsbIdIn(ToUtf8(port.strDevicePath)), {}});
  }
  return bridges;
}

std::vector<SFinding> CWin32Probe::BridgesWithoutPort() {
  // The bus is read once and searched for each bridge by instance id; a bridge with no matching
  // device still gets a finding, only without driver facts.
  const std::vector<SUsbDevice> devices = m_bus.PresentDevices();
  std::vector<SFinding> findings;
  for (const SBridgeWithoutPort& bridge : ListBridgesWithoutPort(m_bus, Ports())) {
    const auto device = std::find_if(devices.begin(), devices.end(), [&](const SUsbDevice& d) {
      return ToUtf8(d.instanceId) == bridge.location;
    });
    findings.push_back(ProblemFinding(bridge, device == devices.end() ? nullptr : &*device));
  }
  return findings;
}

std::vector<SFinding> CWin32Probe::PathFindings(const std::string&, const std::string&) {
  // A COM port's name says nothing before it is opened; the open says why.
  return {};
}

// Maps each kind of open failure to exactly one finding, naming the port as the user knows it.
std::vector<SFinding> CWin32Probe::OpenFailureFindings(const SOpenFailure& failure, const std::string& bridge) {
  const std::string name = PortName(failure.devicePath);
  switch (failure.kind) {
    case EOpenFailure::NotThere:
      return {{"port-missing", name + " is not there.",
               "The bridge was unplugged or has another COM port number: deza ports lists the serial ports, and "
               "Device Manager shows them under \"Ports (COM & LPT)\".",
               "deza ports", bridge}};
    case EOpenFailure::Held:
    // A refused access is reported the same way as a held port; the finding's text says Windows
    // lets only one program at a time open a COM port.
    case EOpenFailure::NoPermission:
      return {{"port-held",
               name + " is in use by another program (" + SystemErrorText(failure.systemError) +
                   "): Windows lets one program at a time open a COM port.",
               "Close the program that has it open and try again: usually a terminal program (PuTTY, Tera Term, a "
               "serial monitor), another flashing or ESC setup tool, a 3D-printer host, or a modem or phone manager "
               "that probes new COM ports.",
               "", bridge}};
    case EOpenFailure::NotSerialPort:
      return {{"not-a-serial-port", name + " opens, but it is not a serial port.",
               "Name the bridge's COM port, e.g. COM5; deza ports lists them.", "deza ports", bridge}};
    case EOpenFailure::SettingsRefused:
      return {{"settings-refused", name + " opened, but refused the line settings 19200 8N1.",
               "Unplug the bridge, plug it in again and try again.", "", bridge}};
    // A general system error, and any kind not listed above, end in the generic finding with the
    // system's message.
    case EOpenFailure::SystemError:
      break;
  }
  return {{"open-failed", "Cannot open " + name + ": " + SystemErrorText(failure.systemError) + ".",
           "Unplug the bridge, plug it in again and try again.", "", bridge}};
}

// Reports the driver of the first present device whose hardware IDs carry the port's USB id and
// that names a driver. A port with no USB id, or one with no such device, gives no finding.
std::vector<SFinding> CWin32Probe::OpenedPortFindings(const SBridgePort& port, const std::string& bridge) {
  if (port.usbId.empty()) return {};
  for (const SUsbDevice& device : m_bus.PresentDevices()) {
    if (UsbIdIn(ToUtf8(device.hardwareIds)) != port.usbId || device.driverName.empty()) continue;
    return {{"bridge-driver",
             "The bridge " + port.usbId + " on " + PortName(port.devicePath) + " uses the driver " +
                 ToUtf8(device.driverName) +
                 (device.driverVersion.empty() ? "" : ", version " + ToUtf8(device.driverVersion)) + ".",
             "Nothing to do while the device answers. If the line fails now and then, install the current CP210x "
             "VCP driver from Silicon Labs' website.",
             "", bridge}};
  }
  return {};
}

// The default arguments select the system's USB bus and the system's port listing.
std::unique_ptr<ISystemProbe> MakePlatformProbe() { return std::make_unique<CWin32Probe>(); }

}  // namespace deza
