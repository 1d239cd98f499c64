// The findings both platforms share: no bridge, a device that does not
// answer, a line without echo, another copy of this program on the port.
#pragma once

#include <string>

#include "check/ConnectionCheck.h"
#include "link/OpenFailure.h"

namespace deza {

SFinding NoBridgeFinding();
SFinding NoDeviceChosenFinding(const std::string& devicePath, const std::string& bridge);
SFinding AnsweredFinding(DeviceMode mode, bool fixMode, const std::string& devicePath, const std::string& bridge);
SFinding SilentDeviceFinding(DeviceMode mode, bool fixMode, const std::string& devicePath, const std::string& bridge);
SFinding NoEchoFinding(DeviceMode mode, bool fixMode, const std::string& devicePath, const std::string& bridge);
SFinding HeldByOurselvesFinding(const std::string& devicePath, const SPortUser& holder, const std::string& bridge);

// The window's or the command line's process name, as the system reports
// it (Linux cuts names to 15 characters).
bool IsOurProgramName(const std::string& name);

// "the ESC", "the Program Card".
std::string DeviceName(DeviceMode mode);

}  // namespace deza
