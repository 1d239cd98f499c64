#include "app/win32/ShutdownBlock.h"

namespace deza::win32 {

namespace {

ShutdownBlockCalls g_calls{nullptr, nullptr};

BOOL CreateReason(HWND window, LPCWSTR reason) {
  return g_calls.create != nullptr ? g_calls.create(window, reason) : ::ShutdownBlockReasonCreate(window, reason);
}

BOOL DestroyReason(HWND window) {
  return g_calls.destroy != nullptr ? g_calls.destroy(window) : ::ShutdownBlockReasonDestroy(window);
}

}  // namespace

ShutdownBlockCalls SetShutdownBlockCallsForTests(ShutdownBlockCalls calls) {
  const ShutdownBlockCalls previous = g_calls;
  g_calls = calls;
  return previous;
}

void CShutdownBlock::Sync(HWND window, bool block) {
  if (block && m_window == nullptr && window != nullptr) {
    // Refused only for a window of another thread or none: the answer to
    // WM_QUERYENDSESSION still holds shutdown up, without the reason.
    if (CreateReason(window, kShutdownBlockReason)) m_window = window;
  } else if (!block && m_window != nullptr) {
    DestroyReason(m_window);
    m_window = nullptr;
  }
}

}  // namespace deza::win32
