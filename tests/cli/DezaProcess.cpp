/*
 * Runs the program under test as a child process, with pipes for standard input and output and
 * either a pipe or a pseudo-terminal for standard error. The constructor writes all input and
 * closes it before returning. Pump polls both read ends and appends what arrives to the result,
 * closing each one when it ends. WaitForErr and Wait repeat Pump until a condition, the end of
 * both streams, or a deadline. Wait reaps the child, and the destructor kills and reaps it only if
 * Wait never did.
 */
#include "tests/cli/DezaProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace deza::test {

namespace {

void Pipe(int fds[2]) {
  // O_CLOEXEC keeps the parent's pipe ends out of the executed program; dup2 clears the flag on
  // the copies, so the child's standard streams survive execv.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// The master of a new pseudo-terminal; its slave path in `slave`.
int OpenTerminal(std::string& slave) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The slave path cannot be opened until grantpt and unlockpt have both succeeded.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
  slave = ::ptsname(master);
  return master;
}

}  // namespace

DezaProcess::DezaProcess(const std::vector<std::string>& args, bool stderrOnTerminal,
                         const std::string& input) {
  int in[2], out[2], err[2] = {-1, -1};
  Pipe(in);
  Pipe(out);
  std::string slave;
  if (stderrOnTerminal) {
    // err[1] stays -1 here because the child opens the slave path itself.
    err[0] = OpenTerminal(slave);
  } else {
    Pipe(err);
  }
  std::vector<char*> argv;
  std::string program = DEZA_CLI_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);

  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    // O_NOCTTY keeps the terminal from becoming the child's controlling terminal.
    const int errFd = stderrOnTerminal ? ::open(slave.c_str(), O_RDWR | O_NOCTTY) : err[1];
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  if (!input.empty()) {
    [[maybe_unused]] const ssize_t n = ::write(in[1], input.data(), input.size());
  }
  ::close(in[1]);
  m_outFd = out[0];
  m_errFd = err[0];
}

DezaProcess::~DezaProcess() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  if (m_outFd >= 0) ::close(m_outFd);
  if (m_errFd >= 0) ::close(m_errFd);
}

// One round of reading; false once both streams have ended.
bool DezaProcess::Pump(int timeoutMs) {
  pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
  std::string* sinks[2] = {&m_result.out, &m_result.err};
  if (m_outFd < 0 && m_errFd < 0) return false;
  // A timeout or a poll error counts as a round with nothing read, so the caller keeps looping
  // until its own deadline.
  if (::poll(fds, 2, timeoutMs) <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    } else {
      // End of the pipe, or EIO on the terminal once the program has gone.
      ::close(fds[i].fd);
      (i == 0 ? m_outFd : m_errFd) = -1;
    }
  }
  return true;
}

bool DezaProcess::WaitForErr(const std::function<bool(const std::string&)>& seen, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!seen(m_result.err)) {
    // Once the deadline passes or both streams end, the predicate gets one last check on what has
    // arrived.
    if (std::chrono::steady_clock::now() > deadline || !Pump(50)) return seen(m_result.err);
  }
  return true;
}

void DezaProcess::Interrupt() { ::kill(m_pid, SIGINT); }

DezaResult DezaProcess::Wait(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Both streams end when the program has gone (a terminal reads EIO then).
  while (std::chrono::steady_clock::now() < deadline && Pump(100)) {
  }
  int status = 0;
  if (m_outFd >= 0 || m_errFd >= 0) ::kill(m_pid, SIGKILL);  // hung: the guard ran out
  ::waitpid(m_pid, &status, 0);
  // Setting m_pid to -1 stops the destructor from killing and reaping the child a second time.
  m_pid = -1;
  // A child killed by SIGKILL (9) is reported as 128 + 9 = 137.
  m_result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m_result;
}

}  // namespace deza::test
