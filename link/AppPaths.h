// Where the program lives: the product database and the firmware folder sit
// beside the executable, wherever it was installed or linked from.
#pragma once

#include <string>

namespace deza {

// Folders end in the platform's separator; Windows also takes '/' in a path.
#ifdef _WIN32
inline constexpr char16_t kPathSeparators[] = u"\\/";
inline constexpr char16_t kFirmwareFolder[] = u"Firmware\\";
#else
inline constexpr char16_t kPathSeparators[] = u"/";
inline constexpr char16_t kFirmwareFolder[] = u"Firmware/";
#endif

// The running executable's full path, links resolved; empty if it cannot be
// read. Each platform has its own (link/linux, link/win32).
std::u16string ExecutablePath();

// The resolved executable's folder, ending in its separator; empty if it cannot be read.
std::u16string ExecutableDir();
// The executable's file name without its extension ("deza").
std::u16string ExecutableName();
// The folder part of a path including its last separator, or "" when there is none.
std::u16string DirOfPath(const std::u16string& path);
std::u16string BaseNameWithoutExtension(const std::u16string& path);

}  // namespace deza
