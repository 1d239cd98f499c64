// Which keep-alive the monitor polls a device with, and its byte as the
// command line names it in its hints ("d6").
#pragma once

#include <cstdint>
#include <string>

#include "link/DezaLink.h"

namespace deza {

constexpr std::uint8_t KeepAliveCommand(DeviceMode mode, bool fixMode) {
  if (mode == ModeProgramCard) return kCmdCardKeepAlive;
  return fixMode ? kCmdFixKeepAlive : kCmdEscKeepAlive;
}

// Two lower-case hex digits.
inline std::string CommandByteName(std::uint8_t cmd) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[cmd >> 4], kDigits[cmd & 0x0F]};
}

}  // namespace deza
