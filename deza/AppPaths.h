// Where the program lives: the product database and the firmware folder sit
// beside the executable, wherever it was installed or linked from.
#pragma once

#include <string>

namespace deza {

// The running executable's full path, links resolved; empty if it cannot be
// read. Each platform has its own (deza/linux/ExecutablePath.cpp).
std::u16string ExecutablePath();

// The resolved executable's folder, ending in '/'; empty if it cannot be read.
std::u16string ExecutableDir();
// The executable's file name without its extension ("deza").
std::u16string ExecutableName();
// The folder part of a path including its last '/', or "" when there is none.
std::u16string DirOfPath(const std::u16string& path);
std::u16string BaseNameWithoutExtension(const std::u16string& path);

}  // namespace deza
