// A CP210x on the USB bus that Windows gives no COM port: its driver is not
// installed. The USB device list sits behind IUsbBus so that tests can script
// it (wine has no USB bus to list).
#pragma once

#include <string>
#include <vector>

#include "link/DezaTypes.h"

namespace deza::cli {

struct SUsbDevice {
  std::u16string hardwareIds;  // the first of its hardware IDs, e.g. "USB\VID_10C4&PID_EA60&REV_0100"
  std::u16string description;  // the device's description; may be empty
};

class IUsbBus {
 public:
  virtual ~IUsbBus() = default;
  // The devices now present on the USB bus.
  virtual std::vector<SUsbDevice> PresentDevices() = 0;
};

// SetupAPI's list of present devices of the USB enumerator.
IUsbBus& SystemUsbBus();

// For each bridge on `bus` that no bridge port of `ports` belongs to, what is
// missing and where it comes from; empty when there is none.
std::string BridgeWithoutPortHint(IUsbBus& bus, const std::vector<SSerInfo>& ports);

}  // namespace deza::cli
