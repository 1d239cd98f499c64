// What only the operating system can tell the connection check: the bridge
// ports now present, the bridges on USB without one and why, why a port did
// not open, and what else on the system may get between us and the device.
// One implementation per platform (check/linux, check/win32).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "check/ConnectionCheck.h"
#include "link/OpenFailure.h"
#include "link/SerialBackend.h"

namespace deza {

// A bridge the system gives a serial port.
struct SBridgePort {
  std::string devicePath;  // "/dev/ttyUSB0", "\\.\COM5"
  std::string usbId;       // "10c4:ea60"; empty where unknown
  std::string location;    // "1-1.2", or the device instance ID; empty where unknown
};

class ISystemProbe {
 public:
  virtual ~ISystemProbe() = default;
  // The bridge ports now present, in the order the monitor tries them.
  virtual std::vector<SBridgePort> BridgePorts() = 0;
  // One finding per bridge on USB that has no serial port, with its cause.
  virtual std::vector<SFinding> BridgesWithoutPort() = 0;
  // What is wrong with a device path before it is opened (missing, a
  // directory, not a character device); empty when nothing is.
  virtual std::vector<SFinding> PathFindings(const std::string& devicePath, const std::string& bridge) = 0;
  // The findings for a failed open, from the reason the serial code recorded.
  virtual std::vector<SFinding> OpenFailureFindings(const SOpenFailure& failure, const std::string& bridge) = 0;
  // What may disturb the device although the port opened (a port prober
  // that is not kept off this bridge, ...); empty when nothing.
  virtual std::vector<SFinding> OpenedPortFindings(const SBridgePort& port, const std::string& bridge) = 0;
  // A fresh serial port for one open.
  virtual std::unique_ptr<ISerialBackend> MakeSerialBackend() = 0;
};

std::unique_ptr<ISystemProbe> MakePlatformProbe();

// "10c4:ea60 at 1-1.2 (/dev/ttyUSB0)", as far as it is known.
std::string BridgeLabel(const SBridgePort& port);

}  // namespace deza
