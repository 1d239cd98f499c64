// Runs work from the monitor and worker threads on the window thread, like a
// message sent to the window, whatever the toolkit. The caller's work goes
// into a queue and the window thread is woken by the toolkit's own means (the
// `wake` given at construction); the window thread runs the queue in Drain.
// Once closed, every hand-over is a no-op and callers still waiting are
// released without their work having run, so no thread stays blocked on a
// window thread that has stopped serving it (shutdown joins those threads).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace deza {

class CHandOver {
 public:
  // The constructing thread is the window thread. `wake` is called from any
  // thread after work was queued; a wake-up that finds the queue empty must
  // be harmless.
  explicit CHandOver(std::function<void()> wake);
  ~CHandOver();
  CHandOver(const CHandOver&) = delete;
  CHandOver& operator=(const CHandOver&) = delete;

  // Runs `work` on the window thread and returns true once it has run. False
  // when the hand-over is closed (before or while waiting): `work` has not
  // run and never will. On the window thread itself `work` runs at once.
  bool Run(const std::function<void()>& work);
  // Queues `work` for the window thread and returns at once; dropped unrun
  // if the hand-over closes first. For news the sender need not wait on.
  void Post(std::function<void()> work);

  // On the window thread: runs every queued call. A modal loop inside a call
  // (a message box) may drain the following ones meanwhile.
  void Drain();

  // From the window thread: nothing runs any more; waiting callers return.
  void Close();
  bool IsClosed() const;
  bool OnWindowThread() const { return std::this_thread::get_id() == m_windowThread; }

 private:
  struct Pending;

  const std::thread::id m_windowThread;
  std::function<void()> m_wake;
  // One lock for the queue and every call's state, so each hand-over is
  // ordered by it alone, not by the toolkit's event queue.
  mutable std::mutex m_mutex;
  bool m_bClosed = false;
  std::deque<std::shared_ptr<Pending>> m_queue;
};

}  // namespace deza
