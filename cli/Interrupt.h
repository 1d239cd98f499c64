// Ctrl-C without doing work in a signal handler: the handler only writes a
// byte into a pipe, and a watcher thread turns each byte into a call of the
// given function, where anything may be done.
#pragma once

#include <functional>
#include <thread>

#include "deza/posix/UniqueFd.h"

namespace deza::cli {

class InterruptWatcher {
 public:
  // Takes SIGINT over until destroyed; `onInterrupt` runs on the watcher
  // thread once per Ctrl-C.
  explicit InterruptWatcher(std::function<void()> onInterrupt);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  void Watch();

  std::function<void()> m_onInterrupt;
  UniqueFd m_readEnd;
  UniqueFd m_writeEnd;
  std::thread m_thread;
};

}  // namespace deza::cli
