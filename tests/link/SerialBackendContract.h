// What every platform's serial port must do, written once and run on each:
// over real pseudo-terminals on Linux, over wine's COM ports on Windows. The
// platform's test supplies the rig: a port whose far end is the device
// simulator playing an ESC, a path with no port behind it, and a way to have
// another program hold the port.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/OpenFailure.h"

namespace deza::test {

// The version the simulator behind DevicePath() reports.
inline const std::vector<std::uint8_t> kContractSimVersion = {0x01, 0x02, 0x03, 0x04,
                                                              0x05, 0x06, 0x07, 0x08};

class SerialContractRig {
 public:
  virtual ~SerialContractRig() = default;
  // The device path of a port to the simulator (an ESC of kContractSimVersion).
  virtual std::string DevicePath() = 0;
  // A device path with no port behind it.
  virtual std::string MissingPath() = 0;
  // Another program holds DevicePath() until the returned value is dropped.
  // `expected` receives the holders an open should name: empty where the
  // platform does not show them.
  virtual std::any HoldElsewhere(std::vector<SPortUser>& expected) = 0;
  // Why a second opener cannot be refused here, where the system under test
  // does not enforce it; "" where it does.
  virtual std::string WhySharingIsNotRefused() const { return ""; }
};

// Defined by each platform's test.
std::unique_ptr<SerialContractRig> MakeSerialContractRig();

}  // namespace deza::test
