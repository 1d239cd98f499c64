// The hand-over from the monitor and worker threads to the window thread:
// the toolkit-free queue of the window layer (CHandOver), woken by a message
// posted to the window and, for the time after the window is gone, by an
// event the window thread can wait on.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <functional>

#include "window/HandOver.h"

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
  bool Run(const std::function<void()>& work) { return m_handOver.Run(work); }
  // Queues `work` for the window thread and returns at once; dropped unrun
  // if the hand-over closes first.
  void Post(std::function<void()> work) { m_handOver.Post(std::move(work)); }

  // On the window thread: runs every queued call. A modal loop inside a call
  // (a message box) may drain the following ones meanwhile.
  void Drain() { m_handOver.Drain(); }
  // Signalled with every wake-up; for the window thread's waits once its
  // window is gone. Auto-reset.
  HANDLE WakeEvent() const { return m_hWakeEvent; }

  // From the window thread: nothing runs any more; waiting callers return.
  void Close() { m_handOver.Close(); }
  bool IsClosed() const { return m_handOver.IsClosed(); }
  bool OnWindowThread() const { return m_handOver.OnWindowThread(); }

 private:
  void Wake();

  HANDLE m_hWakeEvent;
  std::atomic<HWND> m_hWnd{nullptr};
  CHandOver m_handOver;
};

}  // namespace deza::win32
