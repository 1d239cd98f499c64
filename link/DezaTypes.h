// Shared vocabulary of the device link: device modes, link states, the
// outcome of a command exchange and one enumerated serial port.
#pragma once

#include <cstdint>
#include <string>

namespace deza {

// Which device the user told us is attached (Device menu).
enum DeviceMode : std::uint8_t {
  ModeNone = 0,
  ModeEsc = 1,
  ModeProgramCard = 2,
};

// Link state kept by the connection monitor.
enum DezaState : std::uint8_t {
  DezaDisconnected = 0,  // port closed
  DezaPortOpen = 1,      // port open, device silent or not yet identified
  DezaIdentified = 2,    // device answering and identified
};

// Outcome of CSerialChannel::SendCommand.
enum class ExchangeResult {
  DezaError,  // purge, write or echo read failed: the port is gone
  NoReply,    // the device did not answer, answered late or answered wrong
  Replied,
};

// One serial port as the platform enumerates it.
struct SSerInfo {
  // Carries the USB identifiers in lower case, e.g. "...#vid_10c4&pid_ea60#...".
  std::u16string strDevicePath;
  // Ends in the port name in parentheses, e.g. "CP2102 USB to UART Bridge (ttyUSB0)".
  std::u16string strFriendlyName;
};

}  // namespace deza
