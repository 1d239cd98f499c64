/*
 * Turns SIGINT into calls of the watcher's function outside the signal context. The handler only
 * writes one byte into a pipe whose write end is published in g_signalPipe. A thread reads those
 * bytes and runs the function once per Ctrl-C byte. The destructor restores the previous handler,
 * unpublishes the pipe, then sends a quit byte so the thread returns before the join.
 */
#include "cli/Interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace deza::cli {

namespace {

constexpr char kCtrlC = 'i';
constexpr char kQuit = 'q';

// The write end for the handler; -1 while no watcher is installed.
std::atomic<int> g_signalPipe{-1};
struct sigaction g_previous {};

extern "C" void OnSigint(int) {
  // Saves and restores errno so the interrupted code never sees the handler's write change it.
  const int savedErrno = errno;
  const int fd = g_signalPipe.load();
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t r = ::write(fd, &kCtrlC, 1);
  }
  errno = savedErrno;
}

}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt)
    : m_onInterrupt(std::move(onInterrupt)) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot create the Ctrl-C pipe");
  m_readEnd.reset(ends[0]);
  m_writeEnd.reset(ends[1]);
  g_signalPipe = m_writeEnd.get();
  struct sigaction action {};
  action.sa_handler = OnSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &g_previous);
  m_thread = std::thread([this] { Watch(); });
}

InterruptWatcher::~InterruptWatcher() {
  ::sigaction(SIGINT, &g_previous, nullptr);
  g_signalPipe = -1;
  [[maybe_unused]] const ssize_t r = ::write(m_writeEnd.get(), &kQuit, 1);
  m_thread.join();
}

void InterruptWatcher::Watch() {
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(m_readEnd.get(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == kQuit) return;
    m_onInterrupt();
  }
}

}  // namespace deza::cli
