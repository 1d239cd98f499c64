// Which keep-alive the monitor polls a device with, the reply that counts as
// an answer and how long the device has for it; and the byte as the command
// line names it in its hints ("d6").
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "link/DezaLink.h"

namespace deza {

struct SKeepAlive {
  std::uint8_t cmd;
  std::span<const std::uint8_t> reply;
  int limitMs;  // after the echo
};

constexpr SKeepAlive KeepAliveFor(DeviceMode mode, bool fixMode) {
  if (mode == ModeProgramCard) return {kCmdCardKeepAlive, kCardKeepAliveReply, kCardKeepAliveLimitMs};
  if (fixMode) return {kCmdFixKeepAlive, kFixKeepAliveReply, kFixKeepAliveLimitMs};
  return {kCmdEscKeepAlive, kEscKeepAliveReply, kEscKeepAliveLimitMs};
}

constexpr std::uint8_t KeepAliveCommand(DeviceMode mode, bool fixMode) { return KeepAliveFor(mode, fixMode).cmd; }

// Two lower-case hex digits.
inline std::string CommandByteName(std::uint8_t cmd) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[cmd >> 4], kDigits[cmd & 0x0F]};
}

}  // namespace deza
