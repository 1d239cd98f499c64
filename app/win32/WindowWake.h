// How the monitor and worker threads wake the window thread on Win32: a
// message posted to the window and, for the time after the window is gone,
// an event the window thread can wait on. The wake-up's handler drains the
// window session's hand-over.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>

namespace deza::win32 {

class CWindowWake {
 public:
  // The message posted to the window as a wake-up: its handler drains the
  // hand-over.
  static constexpr UINT kWakeMessage = WM_APP + 0x31;

  CWindowWake();
  ~CWindowWake();
  CWindowWake(const CWindowWake&) = delete;
  CWindowWake& operator=(const CWindowWake&) = delete;

  // Wake-ups are posted to `hwnd` from now on; null stops posting (the
  // window is being destroyed), leaving the event alone to wake the thread.
  // Attaching a window wakes it once: calls queued before it existed are
  // served then.
  void Attach(HWND hwnd);

  // From any thread.
  void Wake();

  // Signalled with every wake-up; for the window thread's waits once its
  // window is gone. Auto-reset.
  HANDLE WakeEvent() const { return m_hWakeEvent; }

 private:
  HANDLE m_hWakeEvent;
  std::atomic<HWND> m_hWnd{nullptr};
};

}  // namespace deza::win32
