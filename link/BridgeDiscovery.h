// Finding the bridge among the serial ports: USB identifiers in the device
// path, the port name cut out of the friendly name.
#pragma once

#include <string>
#include <vector>

#include "link/DezaTypes.h"

namespace deza {

class CSerialChannel;

// Appends one record per present serial port (platform: link/linux, link/win32).
void ListSerialPorts(std::vector<SSerInfo>& ports);

// A bridge on the USB bus that the system gives no serial port: its serial
// driver did not take it (not installed or not loaded, or another driver or a
// program claimed the device first).
struct SBridgeWithoutPort {
  std::string usbId;  // "10c4:ea60"
  std::string product;  // the USB product string (Windows: the device's description); may be empty
  // Where it is: the USB device's name in sysfs ("1-1.2"), or the device
  // instance ID on Windows.
  std::string location;
  // Linux: the driver bound to each of its interfaces; "" where none is
  // ("usbfs": a program claimed it).
  std::vector<std::string> interfaceDrivers;
  // Windows: the device manager's problem code (CM_PROB_*); 0 for none.
  unsigned long problemCode = 0;
};

// Every such bridge now present (platform: link/linux, link/win32).
std::vector<SBridgeWithoutPort> ListBridgesWithoutPort();

// The bridge identifiers, tested in this order.
inline constexpr char16_t kBridgeIdCp210x[] = u"vid_10c4&pid_ea60";
inline constexpr char16_t kBridgeIdSecond[] = u"vid_10c8&pid_ea61";

// True when one of the identifiers occurs in the path after its first character.
bool IsBridgePort(const SSerInfo& port);
// The port name inside a friendly name: from the first kPortNamePrefix ("tty",
// "COM") within the final parentheses to their end; for a name that has none
// there, from the first prefix (the whole name without one) up to the first ")".
std::u16string CutPortName(const std::u16string& friendlyName);
// Opens the first bridge port of `ports` that opens. Leaves the channel closed
// when none does.
bool OpenFirstBridge(const std::vector<SSerInfo>& ports, CSerialChannel& serial);

}  // namespace deza
