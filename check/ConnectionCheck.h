// The connection check: every reason we can name why the device does not
// answer, each with what was seen, what to do and a command to copy, most
// likely first. The check sends nothing but the chosen mode's keep-alive (the
// byte the monitor sends), and never opens a port another part of this
// program holds: its callers pause the monitor first.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "link/DezaTypes.h"

namespace deza {

struct SFinding {            // UTF-8 throughout
  std::string id;            // stable identifier, e.g. "no-bridge", "tty-claimed-by-usbfs"
  std::string seen;          // what was seen, with the facts (device path, USB id, driver, group, holder, code)
  std::string fix;           // what to do
  std::string command;       // a command the user can copy; empty when there is none
  std::string bridge;        // which bridge it is about ("10c4:ea60 at 1-1.2 (/dev/ttyUSB0)"); empty for the system
};

struct SCheckRequest {
  DeviceMode mode = ModeNone;  // whose keep-alive is sent; with no device chosen, nothing is sent
  bool fixMode = false;
  std::string port;            // a device path to check instead of discovering bridges; empty: discover
  // When set and true, the check ends at its next step (the window is closing).
  const std::atomic<bool>* cancel = nullptr;
};

struct SCheckReport {
  bool ok = false;                   // the device answered the chosen mode's keep-alive
  std::vector<SFinding> findings;    // most likely first; when !ok, findings.front() is the thing to do first
};

// The whole check never takes longer than this when nothing answers.
inline constexpr std::chrono::milliseconds kCheckBudget{5000};

class ISystemProbe;  // check/SystemProbe.h

// Runs the check with the platform's probe and serial port.
SCheckReport RunConnectionCheck(const SCheckRequest& request);
// The same over a given probe (tests script one).
SCheckReport RunConnectionCheck(const SCheckRequest& request, ISystemProbe& probe);

struct SOpenFailure;  // link/OpenFailure.h

// What a caller's own link already saw, worded as findings without opening
// the port again: why its open failed, and, when no bridge has a port, the
// bridges on USB without one (or that there is none).
std::vector<SFinding> FindingsForOpenFailure(const SOpenFailure& failure);
std::vector<SFinding> FindingsForOpenFailure(const SOpenFailure& failure, ISystemProbe& probe);
std::vector<SFinding> FindingsWithoutBridgePort();
// The bridges on USB without a port alone; empty when there is none.
std::vector<SFinding> FindingsForBridgesWithoutPort();

}  // namespace deza
