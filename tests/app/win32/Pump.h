// Serving this thread's window messages from a test, as the program's own
// message loop would.
#pragma once

#include <windows.h>

#include <functional>

namespace deza::win32test {

// Runs the posted and sent messages of this thread until none is left.
inline void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Serves the window until `done` holds; false after `ms` (a wide bound on
// what the device and the system deliver, not on the program's speed).
inline bool PumpUntil(const std::function<bool()>& done, DWORD ms = 30000) {
  const DWORD start = GetTickCount();
  for (;;) {
    Pump();
    if (done()) return true;
    if (GetTickCount() - start > ms) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

}  // namespace deza::win32test
