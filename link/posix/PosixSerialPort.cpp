#include "link/posix/PosixSerialPort.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "link/posix/PortHolders.h"
#include "link/Text.h"

namespace deza {

const char16_t* const kPortNamePrefix = u"tty";

std::string PlatformDevicePath(const std::u16string& portName) {
  return "/dev/" + ToUtf8(portName);
}

std::unique_ptr<ISerialBackend> MakePlatformSerialBackend() {
  return std::make_unique<PosixSerialPort>();
}

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(int timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
}

// Raw 19200 8N1 with reads that never block inside the driver: every wait is
// our own poll(). A USB serial port keeps its settings while it stays plugged
// in, so nothing an earlier program left is kept: no flow control of either
// kind (CRTSCTS with CTS low stalls every write; IXON would eat the 0x11 and
// 0x13 of the firmware images, IXOFF/IXANY would send or await them), no
// translation of CR and LF, no echo. HUPCL drops the modem lines at our close,
// as the port's close does on the other platform.
bool ConfigureRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  tio.c_iflag = 0;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  tio.c_cflag = CS8 | CREAD | CLOCAL | HUPCL;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B19200) != 0 || ::cfsetospeed(&tio, B19200) != 0) return false;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return false;
  // tcsetattr succeeds when any one change took; make sure the ones we rely on did.
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return false;
  constexpr tcflag_t kMustBeOff = PARENB | CSTOPB | CRTSCTS;
  return ::cfgetospeed(&now) == B19200 && ::cfgetispeed(&now) == B19200 &&
         (now.c_cflag & CSIZE) == CS8 && (now.c_cflag & kMustBeOff) == 0 &&
         (now.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP)) == 0 &&
         (now.c_oflag & OPOST) == 0 && (now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0;
}

// Not shared, as the bridge's port must be: TIOCEXCL turns away other
// openers, except privileged ones, so an advisory lock backs it up.
// Returns 0, or the errno of the step that failed (EWOULDBLOCK: another
// program holds the lock).
int TakeExclusive(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  return ::ioctl(fd, TIOCEXCL) == 0 ? 0 : errno;
}

// The tty keeps TIOCEXCL past our close while another end (a pty master)
// holds it open, which would turn away our own next open.
void ReleaseExclusive(int fd) { ::ioctl(fd, TIOCNXCL); }

SOpenFailure Failure(EOpenFailure kind, const std::string& path, int error = 0) {
  SOpenFailure failure;
  failure.kind = kind;
  failure.devicePath = path;
  failure.systemError = static_cast<unsigned long>(error);
  return failure;
}

std::string GroupOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (const group* g = ::getgrgid(st.st_gid)) return g->gr_name;
  return std::to_string(st.st_gid);
}

// The far end of a pseudo-terminal (the device itself) counts as a holder
// only where it is the one that turned us away: a lock or TIOCEXCL.
SOpenFailure Held(const std::string& path, int error, bool withFarEnd) {
  SOpenFailure failure = Failure(EOpenFailure::Held, path, error);
  for (const SPortHolder& holder : FindPortHolders(path)) {
    if (withFarEnd || !holder.farEnd) failure.holders.push_back({holder.pid, holder.name});
  }
  return failure;
}

SOpenFailure OpenError(const std::string& path, int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return Failure(EOpenFailure::NotThere, path, error);
    case EACCES:
    case EPERM: {
      SOpenFailure failure = Failure(EOpenFailure::NoPermission, path, error);
      failure.group = GroupOf(path);
      return failure;
    }
    case EBUSY:  // another program set TIOCEXCL
      return Held(path, error, true);
    default:
      return Failure(EOpenFailure::SystemError, path, error);
  }
}

}  // namespace

PosixSerialPort::PosixSerialPort()
    : m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_wakeError(m_wake ? 0 : errno) {}

PosixSerialPort::~PosixSerialPort() { Close(); }

OpenResult PosixSerialPort::Open(const std::string& devicePath) {
  if (m_port) return Failure(EOpenFailure::SystemError, devicePath, EALREADY);
  if (!m_wake) return Failure(EOpenFailure::SystemError, devicePath, m_wakeError);
  m_interrupted.store(false);
  DrainWake();
  UniqueFd fd(::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return OpenError(devicePath, errno);
  // Whoever else has a device that is no tty at all (/dev/null) is no rival.
  termios probe{};
  if (::tcgetattr(fd.get(), &probe) != 0) return Failure(EOpenFailure::NotSerialPort, devicePath, errno);
  // TIOCEXCL and flock stop only programs that use them (and TIOCEXCL not
  // root); one that opened the device plainly must not share the line with
  // us either. Looked at once per open, not while the link runs. Our open
  // changes nothing for it: its own open already raised the modem lines, and
  // ours is not the last close that drops them.
  SOpenFailure plainHolders = Held(devicePath, 0, false);
  if (!plainHolders.holders.empty()) return plainHolders;
  if (const int error = TakeExclusive(fd.get()); error != 0) {
    return error == EWOULDBLOCK ? Held(devicePath, error, true)
                                : Failure(EOpenFailure::SystemError, devicePath, error);
  }
  if (!ConfigureRaw(fd.get())) {
    ReleaseExclusive(fd.get());
    return Failure(EOpenFailure::SettingsRefused, devicePath);
  }
  ::tcflush(fd.get(), TCIOFLUSH);
  m_port = std::move(fd);
  return {};
}

void PosixSerialPort::Close() {
  if (!m_port) return;
  ReleaseExclusive(m_port.get());
  // Output the driver could not send (a stalled line) would hold the last
  // close for the tty's closing wait, 30 s by default: drop it first.
  ::tcflush(m_port.get(), TCOFLUSH);
  m_port.reset();
}

void PosixSerialPort::Interrupt() {
  m_interrupted.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t r = ::write(m_wake.get(), &one, sizeof one);
}

void PosixSerialPort::DrainWake() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t r = ::read(m_wake.get(), &count, sizeof count);
}

bool PosixSerialPort::Purge() {
  if (!m_port || m_interrupted.load()) return false;
  return ::tcflush(m_port.get(), TCIOFLUSH) == 0;
}

PosixSerialPort::Wait PosixSerialPort::WaitFor(short events, Clock::time_point deadline) const {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    pollfd fds[2] = {{m_port.get(), events, 0}, {m_wake.get(), POLLIN, 0}};
    const int rc = ::poll(fds, 2, ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Wait::Failed;
    if (fds[1].revents != 0 || m_interrupted.load()) return Wait::Failed;
    if (rc == 0) return Wait::Timeout;
    // A hung-up tty (the bridge unplugged, the far end of a pty closed).
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Wait::Failed;
    return Wait::Ready;
  }
}

// The one loop under Read and Write: move what the port takes at once, wait
// for it to take more, give up at the deadline, on an error or an interrupt.
// `step` is read(2) or write(2) on the rest of the buffer.
template <typename Step>
bool PosixSerialPort::Transfer(std::size_t n, short events, int timeoutMs, Step step) {
  if (!m_port || m_interrupted.load()) return false;
  const auto deadline = DeadlineAfter(timeoutMs);
  std::size_t done = 0;
  while (done < n) {
    // With VMIN and VTIME 0 an empty queue reads as 0 bytes, not as an error.
    const ssize_t r = step(done);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() >= deadline || WaitFor(events, deadline) != Wait::Ready) return false;
  }
  return true;
}

bool PosixSerialPort::Read(std::uint8_t* buf, std::size_t n, int timeoutMs) {
  return Transfer(n, POLLIN, timeoutMs,
                  [&](std::size_t done) { return ::read(m_port.get(), buf + done, n - done); });
}

// Bounded although a write of ours is never expected to wait long: a stalled
// driver must not hold the worker, and with it shutdown, for ever.
bool PosixSerialPort::Write(const std::uint8_t* buf, std::size_t n, int timeoutMs) {
  return Transfer(n, POLLOUT, timeoutMs,
                  [&](std::size_t done) { return ::write(m_port.get(), buf + done, n - done); });
}

}  // namespace deza
