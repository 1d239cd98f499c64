// While an update writes the device, shutdown and log-off wait: Windows asks
// the window first (WM_QUERYENDSESSION, answered no) and shows the reason set
// here on the screen that lists the programs holding it up, where the user
// may still force it.
#pragma once

#include <windows.h>

namespace deza::win32 {

inline constexpr wchar_t kShutdownBlockReason[] =
    L"A firmware update is being written to the device. Shutting down now would leave it half-written.";

// The two calls, through a seam: a test records them (wine keeps no reason).
struct ShutdownBlockCalls {
  BOOL(WINAPI* create)(HWND, LPCWSTR);
  BOOL(WINAPI* destroy)(HWND);
};
// Replaces the calls; {nullptr, nullptr} puts the system's back. Returns the
// calls that were in place.
ShutdownBlockCalls SetShutdownBlockCallsForTests(ShutdownBlockCalls calls);

// The reason on one window, set while `block` says so.
class CShutdownBlock {
 public:
  CShutdownBlock() = default;
  ~CShutdownBlock() { Sync(false); }
  CShutdownBlock(const CShutdownBlock&) = delete;
  CShutdownBlock& operator=(const CShutdownBlock&) = delete;

  // Sets the reason on `window` when `block` and none is set, clears it when
  // not; the window it was set on must still exist when it is cleared.
  void Sync(HWND window, bool block);
  void Sync(bool block) { Sync(m_window, block); }
  bool Blocking() const { return m_window != nullptr; }

 private:
  HWND m_window = nullptr;  // where the reason is set
};

}  // namespace deza::win32
