// Runs work from the monitor and worker threads on the window thread and
// waits for it, like a message sent to the window. The caller's work goes
// into a queue; the window thread is woken by a message posted to the window
// and, for the time after the window is gone, by an event it can wait on.
// Once closed, every hand-over is a no-op and callers still waiting are
// released without their work having run, so no thread stays blocked on a
// window thread that has stopped serving it (shutdown joins those threads).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace deza::win32 {

class CWindowHandOver {
 public:
  // The message posted to the window as a wake-up: its handler calls Drain.
  static constexpr UINT kWakeMessage = WM_APP + 0x31;

  // The constructing thread is the window thread.
  CWindowHandOver();
  ~CWindowHandOver();
  CWindowHandOver(const CWindowHandOver&) = delete;
  CWindowHandOver& operator=(const CWindowHandOver&) = delete;

  // Wake-ups are posted to `hwnd` from now on; null stops posting (the
  // window is being destroyed), leaving the event alone to wake the thread.
  void Attach(HWND hwnd);

  // Runs `work` on the window thread and returns true once it has run. False
  // when the hand-over is closed (before or while waiting): `work` has not
  // run and never will. On the window thread itself `work` runs at once.
  bool Run(const std::function<void()>& work);
  // Queues `work` for the window thread and returns at once; dropped unrun
  // if the hand-over closes first.
  void Post(std::function<void()> work);

  // On the window thread: runs every queued call. A modal loop inside a call
  // (a message box) may drain the following ones meanwhile.
  void Drain();
  // Signalled with every wake-up; for the window thread's waits once its
  // window is gone. Auto-reset.
  HANDLE WakeEvent() const { return m_hWakeEvent; }

  // From the window thread: nothing runs any more; waiting callers return.
  void Close();
  bool IsClosed() const;
  bool OnWindowThread() const { return GetCurrentThreadId() == m_nThreadId; }

 private:
  struct Pending;
  void Wake();

  const DWORD m_nThreadId;
  HANDLE m_hWakeEvent;
  std::atomic<HWND> m_hWnd{nullptr};
  mutable std::mutex m_mutex;
  bool m_bClosed = false;
  std::deque<std::shared_ptr<Pending>> m_queue;
};

}  // namespace deza::win32
