// When the window offers the connection check: a device mode has been chosen
// and no device has been identified for 20 seconds, once per choice of mode,
// never while a device is identified or an update runs.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "link/DezaTypes.h"

namespace deza {

inline constexpr std::chrono::seconds kCheckOfferAfter{20};

// The line under the status text that offers the check.
inline constexpr char16_t kCheckOfferText[] = u"No answer yet? Help > Connection check... names the reason.";

class CCheckOffer {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit CCheckOffer(Clock clock = {});

  // Called now and then with the link's state; true exactly when the offer
  // is to be shown now.
  bool Due(DeviceMode mode, bool fixMode, bool identified, bool updating);

 private:
  Clock m_clock;
  DeviceMode m_mode = ModeNone;
  bool m_fixMode = false;
  std::optional<std::chrono::steady_clock::time_point> m_waitingSince;
  bool m_offered = false;
};

}  // namespace deza
