// While an update writes the device the machine must stay up: sleeping,
// restarting or logging off in the middle leaves a half-written device that
// will not start until a firmware is written completely. A hold asks the
// system for that for as long as it lives. Where the system offers no such
// thing or refuses it, the update goes on without it: nothing the user could
// act on, so nothing is said. One implementation per platform (update/linux:
// a logind inhibitor lock; update/win32: the thread's execution state).
#pragma once

#include <memory>

namespace deza {

// Who asks, and why, in the words the system shows to a user who tries to
// sleep or shut down meanwhile.
inline constexpr char kHoldWho[] = "Velbrook Vevaro ORSAN USB Deza";
inline constexpr char kHoldWhy[] =
    "A firmware update is being written to the device; stopping now would leave it half-written.";

class CTransferHold {
 public:
  // Taken and released on the same thread: the Windows execution state
  // belongs to the thread that set it.
  CTransferHold();
  ~CTransferHold();
  CTransferHold(const CTransferHold&) = delete;
  CTransferHold& operator=(const CTransferHold&) = delete;

  // Whether the system granted the hold.
  bool Held() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace deza
