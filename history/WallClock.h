#pragma once

#include <string>

namespace deza {

// Which clock a time stamp is read in: UTC for what is stored and compared
// (history rows, traces), local time for what the user names and finds again
// (the bug report's file name, the trace the user asked for).
enum class ClockZone { Utc, Local };

// The time now, formatted by std::strftime's `format` in `zone`.
std::string FormatNow(const char* format, ClockZone zone);

}  // namespace deza
