#include "cli/PortHints.h"

namespace deza::cli {

namespace {

// "COM5" for "\\.\COM5": the name the user knows from Device Manager.
std::string PortName(const std::string& devicePath) {
  constexpr char kDevicePrefix[] = "\\\\.\\";
  return devicePath.starts_with(kDevicePrefix) ? devicePath.substr(sizeof kDevicePrefix - 1) : devicePath;
}

}  // namespace

std::string OpensButFailsText(const std::string& devicePath) {
  return PortName(devicePath) + " opens, but every exchange over it failed (no echo of the bytes sent, or the "
                                "line hung up). Plug the bridge in again and try again.";
}

}  // namespace deza::cli
