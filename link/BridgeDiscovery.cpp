#include "link/BridgeDiscovery.h"

#include "link/SerialBackend.h"
#include "link/SerialChannel.h"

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

// The friendly names listed here end in the port name in parentheses, after
// the product name, which may itself hold the prefix ("USB tty Adapter
// (ttyUSB0)"). The prefix is therefore looked for in that final group first;
// only a name without one is cut from its first prefix on.
std::u16string CutPortName(const std::u16string& friendlyName) {
  if (friendlyName.ends_with(u')')) {
    const auto open = friendlyName.rfind(u'(');
    if (open != std::u16string::npos) {
      const std::u16string group = friendlyName.substr(open + 1, friendlyName.size() - open - 2);
      const auto start = group.find(kPortNamePrefix);
      // A ')' inside means the last '(' opens no final group of its own.
      if (start != std::u16string::npos && group.find(u')') == std::u16string::npos) {
        return group.substr(start);
      }
    }
  }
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
