// Runs work from the monitor and worker threads on the GUI thread and waits
// for it, like a synchronous window message. Once closed, every hand-over is
// a no-op, and calls still waiting are released without running: a thread
// never stays blocked on a GUI thread that has stopped serving it.
#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/GuiWake.h"

namespace deza {

class CGuiHandOver : public QObject {
 public:
  // Lives on the thread that constructs it (the GUI thread).
  CGuiHandOver();
  ~CGuiHandOver() override;

  // Runs `work` on the GUI thread and returns once it has run: true. False
  // when the hand-over is closed (before or while waiting); `work` has then
  // not run and never will. On the GUI thread itself `work` runs directly
  // (while open).
  bool Run(const std::function<void()>& work);
  // Queues `work` for the GUI thread and returns at once; dropped unrun if
  // the hand-over closes first. For news the sender need not wait on.
  void Post(std::function<void()> work);

  // From the GUI thread: no further hand-over runs; waiting callers return.
  void Close();
  bool IsClosed() const;

 private:
  struct Pending;
  void Drain();

  // One lock for the queue and every call's state, so each hand-over is
  // ordered by it alone, not by Qt's event queue.
  mutable std::mutex m_mutex;
  // Only a wake-up goes to the GUI thread; the call itself is taken from our
  // queue.
  std::unique_ptr<IGuiWake> m_wake;
  bool m_bClosed = false;
  std::deque<std::shared_ptr<Pending>> m_queue;
};

}  // namespace deza
