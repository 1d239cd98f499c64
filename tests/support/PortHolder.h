// Another program holding a port: a child process under a name of our
// choosing that opened the device plainly (as a serial terminal or
// ModemManager does) or with an exclusive lock on it, and holds nothing else
// of ours.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace deza::test {

class PortHolder {
 public:
  enum class How { Plainly, WithLock, NothingOpen };

  PortHolder(const std::string& path, const char* name, How how) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      // Not the far end: drop the inherited pty master and everything else.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != ready[1]) ::close(fd);
      }
      ::prctl(PR_SET_NAME, name);
      char ok = 1;
      if (how != How::NothingOpen) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        ok = fd >= 0 && (how == How::Plainly || ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
      }
      [[maybe_unused]] const ssize_t w = ::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    m_holding = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~PortHolder() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool Holding() const { return m_holding; }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  bool m_holding = false;
};

}  // namespace deza::test
