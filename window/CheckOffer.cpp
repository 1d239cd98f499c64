#include "window/CheckOffer.h"

namespace deza {

CCheckOffer::CCheckOffer(Clock clock) : m_clock(std::move(clock)) {
  if (!m_clock) m_clock = [] { return std::chrono::steady_clock::now(); };
}

bool CCheckOffer::Due(DeviceMode mode, bool fixMode, bool identified, bool updating) {
  // Fix Mode is a choice of mode too: it changes what the device must answer.
  if (mode != m_mode || fixMode != m_fixMode) {
    m_mode = mode;
    m_fixMode = fixMode;
    m_offered = false;
    m_waitingSince.reset();
  }
  if (mode == ModeNone || identified || updating) {
    // The 20 seconds count from the last moment something was fine (or busy).
    m_waitingSince.reset();
    return false;
  }
  const auto now = m_clock();
  if (!m_waitingSince) m_waitingSince = now;
  if (m_offered || now - *m_waitingSince < kCheckOfferAfter) return false;
  m_offered = true;
  return true;
}

}  // namespace deza
