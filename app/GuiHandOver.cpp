#include "app/GuiHandOver.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QThread>

#include <cstdint>

namespace deza {

// One call waiting for the GUI thread. `work` lives in the caller's frame and
// is run only while the caller waits; a call taken off the queue to run can
// no longer be cancelled, so its caller waits for its end.
struct CGuiHandOver::Pending {
  std::condition_variable wake;
  const std::function<void()>* work = nullptr;
  bool done = false;
  bool cancelled = false;
};

CGuiHandOver::CGuiHandOver() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!m_wake) qFatal("CGuiHandOver: eventfd failed");
  m_wakeNotifier = new QSocketNotifier(m_wake.get(), QSocketNotifier::Read, this);
  connect(m_wakeNotifier, &QSocketNotifier::activated, this, [this] {
    std::uint64_t count = 0;
    // Reading resets the counter; however many wake-ups came, one drain serves them.
    [[maybe_unused]] const ssize_t n = ::read(m_wake.get(), &count, sizeof count);
    Drain();
  });
}

CGuiHandOver::~CGuiHandOver() {
  Close();
  // The notifier goes before the descriptor it watches.
  delete m_wakeNotifier;
}

bool CGuiHandOver::IsClosed() const {
  std::lock_guard lock(m_mutex);
  return m_bClosed;
}

bool CGuiHandOver::Run(const std::function<void()>& work) {
  if (QThread::currentThread() == thread()) {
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
  // Only a wake-up goes to the GUI thread; the call itself is taken from our
  // queue. A wake-up that finds the queue empty does nothing.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(m_wake.get(), &one, sizeof one);

  std::unique_lock lock(m_mutex);
  pending->wake.wait(lock, [&] { return pending->done || pending->cancelled; });
  return pending->done;
}

void CGuiHandOver::Drain() {
  for (;;) {
    std::shared_ptr<Pending> pending;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) return;
      pending = m_queue.front();
      m_queue.pop_front();
    }
    // A box's event loop inside `work` may drain the next calls meanwhile.
    (*pending->work)();
    std::lock_guard lock(m_mutex);
    pending->done = true;
    pending->wake.notify_all();
  }
}

void CGuiHandOver::Close() {
  std::lock_guard lock(m_mutex);
  m_bClosed = true;
  for (const auto& pending : m_queue) {
    pending->cancelled = true;
    pending->wake.notify_all();
  }
  m_queue.clear();
}

}  // namespace deza
