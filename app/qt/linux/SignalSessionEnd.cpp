// The handler only writes to an eventfd; the event loop reads it and calls
// the window, where anything may be done.
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>

#include "app/qt/SessionEnd.h"
#include "link/posix/UniqueFd.h"

namespace deza {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};

// The eventfd for the handler; -1 while no watch lives.
std::atomic<int> g_eventFd{-1};

extern "C" void OnSessionEndSignal(int) {
  const int savedErrno = errno;
  if (const int fd = g_eventFd.load(); fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  }
  errno = savedErrno;
}

class CSignalSessionEndWatch : public ISessionEndWatch {
 public:
  explicit CSignalSessionEndWatch(std::function<void()> onEnd)
      : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_onEnd(std::move(onEnd)) {
    if (!m_fd) qFatal("SignalSessionEnd: eventfd failed");
    m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(m_fd.get(), &count, sizeof count);
      m_onEnd();
    });
    g_eventFd = m_fd.get();
    struct sigaction action {};
    action.sa_handler = OnSessionEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &m_previous[i]);
  }

  ~CSignalSessionEndWatch() override {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &m_previous[i], nullptr);
    g_eventFd = -1;
  }

 private:
  UniqueFd m_fd;
  std::function<void()> m_onEnd;
  struct sigaction m_previous[std::size(kSignals)] {};
  // Declared after the descriptor, so it goes before the descriptor it watches.
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace

std::unique_ptr<ISessionEndWatch> WatchSessionEnd(std::function<void()> onEnd) {
  return std::make_unique<CSignalSessionEndWatch>(std::move(onEnd));
}

}  // namespace deza
