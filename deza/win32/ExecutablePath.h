// The running executable's full path, as Windows reports it.
#pragma once

#include <string>

namespace deza {

// "C:\Program Files\Deza\deza.exe"; empty if it cannot be read.
std::u16string PlatformExecutablePath();

}  // namespace deza
