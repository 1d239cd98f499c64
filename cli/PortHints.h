// For a port that opened every time, yet the link over it never held: in
// words a hobbyist can act on. Every other reason the device is not reached
// is a finding of the connection check (check/ConnectionCheck.h).
#pragma once

#include <string>

namespace deza::cli {

std::string OpensButFailsText(const std::string& devicePath);

}  // namespace deza::cli
