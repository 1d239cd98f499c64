// Why a serial port would not open, in words a hobbyist can act on:
// permission (group and udev rule), another program holding it (named from
// /proc where it can be seen), or a device that is not there; and why a
// bridge on the USB bus has no serial port at all.
#pragma once

#include <string>

namespace deza::cli {

// Tries the device the way the link opens it and explains the first obstacle.
std::string ExplainOpenFailure(const std::string& devicePath);

// For each bridge on the USB bus without a serial port, the likely cause and
// its fix; empty when there is none.
std::string BridgeWithoutPortHint();

}  // namespace deza::cli
