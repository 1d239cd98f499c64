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
};

// Processes other than this one that hold the character device open. The
// far end of a pseudo-terminal (a process holding its master, such as the
// device simulator, which keeps the slave open as well) is the device itself
// and is not counted. Processes whose descriptors cannot be read (another
// user's, without privileges) are not seen. Empty for a path that is not a
// character device.
std::vector<SPortHolder> FindPortHolders(const std::string& devicePath);

}  // namespace deza
