#include "app/win32/WindowHandOver.h"

namespace deza::win32 {

// One call waiting for the window thread. `work` lives in the caller's frame
// and runs only while the caller waits; a call taken off the queue can no
// longer be cancelled, so its caller waits for its end.
struct CWindowHandOver::Pending {
  std::condition_variable wake;
  const std::function<void()>* work = nullptr;
  std::function<void()> posted;  // a posted call's own copy; `work` points here
  bool done = false;
  bool cancelled = false;
};

CWindowHandOver::CWindowHandOver()
    : m_nThreadId(GetCurrentThreadId()), m_hWakeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CWindowHandOver::~CWindowHandOver() {
  Close();
  if (m_hWakeEvent != nullptr) CloseHandle(m_hWakeEvent);
}

void CWindowHandOver::Attach(HWND hwnd) {
  m_hWnd = hwnd;
  // Calls queued before the window could be woken are served now.
  if (hwnd != nullptr) Wake();
}

bool CWindowHandOver::IsClosed() const {
  std::lock_guard lock(m_mutex);
  return m_bClosed;
}

void CWindowHandOver::Wake() {
  if (m_hWakeEvent != nullptr) SetEvent(m_hWakeEvent);
  // A wake-up that finds the queue empty does nothing, so a stale one is
  // harmless; a window destroyed meanwhile simply drops it.
  if (HWND hwnd = m_hWnd.load(); hwnd != nullptr) PostMessageW(hwnd, kWakeMessage, 0, 0);
}

bool CWindowHandOver::Run(const std::function<void()>& work) {
  if (OnWindowThread()) {
    if (IsClosed()) return false;
    work();
    return true;
  }
  auto pending = std::make_shared<Pending>();
  pending->work = &work;
  {
    std::lock_guard lock(m_mutex);
    if (m_bClosed) return false;
    m_queue.push_back(pending);
  }
  Wake();
  std::unique_lock lock(m_mutex);
  pending->wake.wait(lock, [&] { return pending->done || pending->cancelled; });
  return pending->done;
}

void CWindowHandOver::Post(std::function<void()> work) {
  auto pending = std::make_shared<Pending>();
  pending->posted = std::move(work);
  pending->work = &pending->posted;
  {
    std::lock_guard lock(m_mutex);
    if (m_bClosed) return;
    m_queue.push_back(pending);
  }
  Wake();
}

void CWindowHandOver::Drain() {
  for (;;) {
    std::shared_ptr<Pending> pending;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) return;
      pending = m_queue.front();
      m_queue.pop_front();
    }
    (*pending->work)();
    std::lock_guard lock(m_mutex);
    pending->done = true;
    pending->wake.notify_all();
  }
}

void CWindowHandOver::Close() {
  std::lock_guard lock(m_mutex);
  m_bClosed = true;
  for (const auto& pending : m_queue) {
    pending->cancelled = true;
    pending->wake.notify_all();
  }
  m_queue.clear();
}

}  // namespace deza::win32
