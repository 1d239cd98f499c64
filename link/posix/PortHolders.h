// Which other programs have a serial port open. The port's own locks stop
// only programs that use them: a terminal program or a script that opens the
// device plainly would otherwise share the line with an update.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace deza {

struct SPortHolder {
  pid_t pid = 0;
  std::string name;  // the program's name as the system reports it
  // It also holds the master of this pseudo-terminal: it is the far end of
  // the line, the device itself (the device simulator keeps the slave open
  // as well), rather than a rival on our side of it.
  bool farEnd = false;
};

// Processes other than this one that hold the character device open.
// Processes whose descriptors cannot be read (another user's, without
// privileges) are not seen. Empty for a path that is not a character device.
std::vector<SPortHolder> FindPortHolders(const std::string& devicePath);

}  // namespace deza
