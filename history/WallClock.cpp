#include "history/WallClock.h"

#include <ctime>

namespace deza {

std::string FormatNow(const char* format, ClockZone zone) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // The reentrant forms: the trace writer and the recorder run on other
  // threads than the window.
#ifdef _WIN32
  if (zone == ClockZone::Utc) {
    gmtime_s(&parts, &now);
  } else {
    localtime_s(&parts, &now);
  }
#else
  if (zone == ClockZone::Utc) {
    gmtime_r(&now, &parts);
  } else {
    localtime_r(&now, &parts);
  }
#endif
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, n);
}

}  // namespace deza
