// Why a serial port would not open, in words a hobbyist can act on:
// permission (group and udev rule), another program holding it (named where
// the system shows it), or a device that is not there; and why a bridge on
// the USB bus has no serial port at all.
#pragma once

#include <string>
#include <vector>

#include "link/BridgeDiscovery.h"
#include "link/OpenFailure.h"

namespace deza::cli {

// The link's own record of the failed open, worded.
std::string ExplainOpenFailure(const SOpenFailure& failure);

// For a port that opened every time, yet the link over it never held.
std::string OpensButFailsText(const std::string& devicePath);

// For each bridge on the USB bus without a serial port, the likely cause and
// its fix; empty when there is none.
std::string BridgeWithoutPortHint(const std::vector<SBridgeWithoutPort>& bridges);
// The same for the bridges now present.
std::string BridgeWithoutPortHint();

}  // namespace deza::cli
