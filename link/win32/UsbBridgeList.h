// The bridges on the USB bus that Windows gives no COM port. The USB device
// list sits behind IUsbBus so that tests can script it (wine has no USB bus
// to list).
#pragma once

#include <string>
#include <vector>

#include "link/BridgeDiscovery.h"
#include "link/DezaTypes.h"

namespace deza {

struct SUsbDevice {
  std::u16string hardwareIds;  // the first of its hardware IDs, e.g. "USB\VID_10C4&PID_EA60&REV_0100"
  std::u16string description;  // the device's description; may be empty
  std::u16string instanceId;   // e.g. "USB\VID_10C4&PID_EA60\0001"
  unsigned long problemCode = 0;  // the device manager's problem (CM_PROB_*); 0 for none
  // Its driver as the system reports it (DriverDesc, DriverVersion); empty without one.
  std::u16string driverName;
  std::u16string driverVersion;
};

class IUsbBus {
 public:
  virtual ~IUsbBus() = default;
  // The devices now present on the USB bus.
  virtual std::vector<SUsbDevice> PresentDevices() = 0;
};

// SetupAPI's list of present devices of the USB enumerator.
IUsbBus& SystemUsbBus();

// Each bridge on `bus` that no bridge port of `ports` belongs to, in the order
// of the bridge identifiers.
std::vector<SBridgeWithoutPort> ListBridgesWithoutPort(IUsbBus& bus, const std::vector<SSerInfo>& ports);

}  // namespace deza
