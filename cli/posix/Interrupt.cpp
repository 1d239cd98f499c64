#include "cli/Interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "link/posix/UniqueFd.h"

namespace deza::cli {

namespace {

constexpr char kCtrlC = 'i';
constexpr char kSessionEnd = 's';
constexpr char kQuit = 'q';

// The signals that end the session: the terminal closing (SIGHUP) and
// shutdown or log-off (SIGTERM, systemd's first word before SIGKILL).
constexpr int kSessionEndSignals[] = {SIGHUP, SIGTERM};

// The write end for the handler; -1 while no watcher is installed.
std::atomic<int> g_signalPipe{-1};
struct sigaction g_previous {};
struct sigaction g_previousSessionEnd[std::size(kSessionEndSignals)] {};

extern "C" void OnSignal(int signal) {
  const int savedErrno = errno;
  const int fd = g_signalPipe.load();
  if (fd >= 0) {
    const char what = signal == SIGINT ? kCtrlC : kSessionEnd;
    [[maybe_unused]] const ssize_t r = ::write(fd, &what, 1);
  }
  errno = savedErrno;
}

}  // namespace

bool ProcessIgnoresCtrlC() {
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

// The handler writes a byte into a pipe; the watcher reads them.
struct InterruptWatcher::Impl {
  void Watch() {
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(readEnd.get(), &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == kQuit) return;
      if (c == kSessionEnd) {
        onSessionEnd();
      } else {
        onInterrupt();
      }
    }
  }

  std::function<void()> onInterrupt;
  std::function<void()> onSessionEnd;
  UniqueFd readEnd;
  UniqueFd writeEnd;
  std::thread thread;
};

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt, std::function<void()> onSessionEnd)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->onInterrupt = std::move(onInterrupt);
  m_impl->onSessionEnd = std::move(onSessionEnd);
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot create the Ctrl-C pipe");
  m_impl->readEnd.reset(ends[0]);
  m_impl->writeEnd.reset(ends[1]);
  g_signalPipe = m_impl->writeEnd.get();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &g_previous);
  // Without a session-end call, SIGHUP and SIGTERM keep their default.
  if (m_impl->onSessionEnd) {
    for (std::size_t i = 0; i < std::size(kSessionEndSignals); ++i) {
      ::sigaction(kSessionEndSignals[i], &action, &g_previousSessionEnd[i]);
    }
  }
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->Watch(); });
}

InterruptWatcher::~InterruptWatcher() {
  ::sigaction(SIGINT, &g_previous, nullptr);
  if (m_impl->onSessionEnd) {
    for (std::size_t i = 0; i < std::size(kSessionEndSignals); ++i) {
      ::sigaction(kSessionEndSignals[i], &g_previousSessionEnd[i], nullptr);
    }
  }
  g_signalPipe = -1;
  [[maybe_unused]] const ssize_t r = ::write(m_impl->writeEnd.get(), &kQuit, 1);
  m_impl->thread.join();
}

}  // namespace deza::cli
