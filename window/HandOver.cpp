#include "window/HandOver.h"

namespace deza {

// One call waiting for the window thread. `work` lives in the caller's frame
// and runs only while the caller waits; a call taken off the queue to run can
// no longer be cancelled, so its caller waits for its end.
struct CHandOver::Pending {
  std::condition_variable wake;
  const std::function<void()>* work = nullptr;
  std::function<void()> posted;  // a posted call's own copy; `work` points here
  bool done = false;
  bool cancelled = false;
};

CHandOver::CHandOver(std::function<void()> wake)
    : m_windowThread(std::this_thread::get_id()), m_wake(std::move(wake)) {}

CHandOver::~CHandOver() { Close(); }

bool CHandOver::IsClosed() const {
  std::lock_guard lock(m_mutex);
  return m_bClosed;
}

bool CHandOver::Run(const std::function<void()>& work) {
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
  m_wake();
  std::unique_lock lock(m_mutex);
  pending->wake.wait(lock, [&] { return pending->done || pending->cancelled; });
  return pending->done;
}

void CHandOver::Post(std::function<void()> work) {
  auto pending = std::make_shared<Pending>();
  pending->posted = std::move(work);
  pending->work = &pending->posted;
  {
    std::lock_guard lock(m_mutex);
    if (m_bClosed) return;
    m_queue.push_back(pending);
  }
  m_wake();
}

void CHandOver::Drain() {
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

void CHandOver::Close() {
  std::lock_guard lock(m_mutex);
  m_bClosed = true;
  for (const auto& pending : m_queue) {
    pending->cancelled = true;
    pending->wake.notify_all();
  }
  m_queue.clear();
}

}  // namespace deza
