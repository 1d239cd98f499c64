#include "deza/BridgeDiscovery.h"

#include "deza/SerialBackend.h"
#include "deza/SerialChannel.h"

namespace deza {

bool IsBridgePort(const SSerInfo& port) {
  // A match at the very start does not count: a platform path always has
  // something before the identifiers.
  for (const char16_t* id : {kBridgeIdCp210x, kBridgeIdSecond}) {
    const auto pos = port.strDevicePath.find(id, 1);
    if (pos != std::u16string::npos) return true;
  }
  return false;
}

std::u16string CutPortName(const std::u16string& friendlyName) {
  const auto start = friendlyName.find(kPortNamePrefix);
  const std::u16string tail = start == std::u16string::npos ? friendlyName : friendlyName.substr(start);
  const auto end = tail.find(u')');
  // No closing parenthesis: nothing to open, and opening the bare device
  // folder fails.
  return end == std::u16string::npos ? std::u16string() : tail.substr(0, end);
}

bool OpenFirstBridge(const std::vector<SSerInfo>& ports, CSerialChannel& serial) {
  for (const SSerInfo& port : ports) {
    if (!IsBridgePort(port)) continue;
    // A port held by another program or gone meanwhile: try the next one.
    if (serial.OpenPort(CutPortName(port.strFriendlyName))) return true;
  }
  return false;
}

}  // namespace deza
