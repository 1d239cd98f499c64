// Why a serial port would not open, in words a hobbyist can act on:
// permission (group and udev rule), another program holding it (named from
// /proc where it can be seen), or a device that is not there.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace deza::cli {

struct PortHolder {
  pid_t pid = 0;
  std::string name;  // /proc/<pid>/comm
};

// Processes other than this one with the character device open.
std::vector<PortHolder> FindPortHolders(const std::string& devicePath);

// Tries the device the way the link opens it and explains the first obstacle.
std::string ExplainOpenFailure(const std::string& devicePath);

}  // namespace deza::cli
