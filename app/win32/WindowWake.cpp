#include "app/win32/WindowWake.h"

namespace deza::win32 {

CWindowWake::CWindowWake() : m_hWakeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CWindowWake::~CWindowWake() {
  if (m_hWakeEvent != nullptr) CloseHandle(m_hWakeEvent);
}

void CWindowWake::Attach(HWND hwnd) {
  m_hWnd = hwnd;
  // Calls queued before the window could be woken are served now.
  if (hwnd != nullptr) Wake();
}

void CWindowWake::Wake() {
  if (m_hWakeEvent != nullptr) SetEvent(m_hWakeEvent);
  // A wake-up that finds the queue empty does nothing, so a stale one is
  // harmless; a window destroyed meanwhile simply drops it.
  if (HWND hwnd = m_hWnd.load(); hwnd != nullptr) PostMessageW(hwnd, kWakeMessage, 0, 0);
}

}  // namespace deza::win32
