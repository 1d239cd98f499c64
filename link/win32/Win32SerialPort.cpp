#include "link/win32/Win32SerialPort.h"

#include "link/Text.h"

namespace deza {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts are handed to the API as they are");

const char16_t* const kPortNamePrefix = u"COM";

std::string PlatformDevicePath(const std::u16string& portName) {
  return "\\\\.\\" + ToUtf8(portName);
}

std::unique_ptr<ISerialBackend> MakePlatformSerialBackend() {
  return std::make_unique<Win32SerialPort>();
}

namespace {

// Aborts whatever is pending and drops what is queued, in both directions.
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// 19200 8N1 and nothing that could hold bytes back or change them: no
// hardware or XON/XOFF flow control (the firmware images contain 0x11 and
// 0x13), no NUL stripping, no error character, and no abort on a line error,
// which would otherwise fail every later transfer until the error is cleared.
// DTR and RTS are simply raised, not used as handshake lines.
// Reading the line settings is what tells a serial port from any other device.
enum class Setup { Done, NotSerialPort, Refused };

Setup ConfigureLine(HANDLE port) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port, &dcb)) return Setup::NotSerialPort;

  // All zero: a read completes only once every requested byte has arrived;
  // the time limits are ours, applied while waiting on the operation.
  COMMTIMEOUTS timeouts{};
  if (!::SetCommTimeouts(port, &timeouts)) return Setup::Refused;

  dcb.BaudRate = CBR_19200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!::SetCommState(port, &dcb)) return Setup::Refused;

  // A driver may accept the call and keep a setting it cannot do.
  DCB now{};
  now.DCBlength = sizeof now;
  if (!::GetCommState(port, &now)) return Setup::Refused;
  const bool kept = now.BaudRate == CBR_19200 && now.ByteSize == 8 && now.Parity == NOPARITY &&
                    now.StopBits == ONESTOPBIT;
  return kept ? Setup::Done : Setup::Refused;
}

SOpenFailure Failure(EOpenFailure kind, const std::string& path, DWORD error) {
  SOpenFailure failure;
  failure.kind = kind;
  failure.devicePath = path;
  failure.systemError = error;
  return failure;
}

}  // namespace

// Windows lets one program at a time open a COM port and does not say which
// one has it: a held port is refused as a sharing violation or as access
// denied, with no holder to name.
SOpenFailure CreateFileFailure(const std::string& devicePath, DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
      return Failure(EOpenFailure::NotThere, devicePath, error);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return Failure(EOpenFailure::Held, devicePath, error);
    default:
      return Failure(EOpenFailure::SystemError, devicePath, error);
  }
}

Win32SerialPort::Win32SerialPort() : m_interrupt(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Win32SerialPort::~Win32SerialPort() { Close(); }

OpenResult Win32SerialPort::Open(const std::string& devicePath) {
  if (m_port) return Failure(EOpenFailure::SystemError, devicePath, ERROR_BUSY);
  if (!m_interrupt) return Failure(EOpenFailure::SystemError, devicePath, ERROR_INVALID_HANDLE);
  m_interrupted.store(false);
  ::ResetEvent(m_interrupt.get());
  const std::u16string path = FromUtf8(devicePath);
  // Not shared: a port another program holds fails here.
  UniqueHandle port(::CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ | GENERIC_WRITE,
                                  0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED,
                                  nullptr));
  if (!port) return CreateFileFailure(devicePath, ::GetLastError());
  const Setup setup = ConfigureLine(port.get());
  if (setup != Setup::Done) {
    const DWORD error = ::GetLastError();
    return Failure(setup == Setup::NotSerialPort ? EOpenFailure::NotSerialPort : EOpenFailure::SettingsRefused,
                   devicePath, error);
  }
  ::PurgeComm(port.get(), kPurgeAll);
  m_port = std::move(port);
  return {};
}

void Win32SerialPort::Close() { m_port.reset(); }

void Win32SerialPort::Interrupt() {
  m_interrupted.store(true);
  ::SetEvent(m_interrupt.get());
}

bool Win32SerialPort::Purge() {
  if (!m_port || m_interrupted.load()) return false;
  return ::PurgeComm(m_port.get(), kPurgeAll) != 0;
}

bool Win32SerialPort::Read(std::uint8_t* buf, std::size_t n, int timeoutMs) {
  return Transfer(Op::Read, buf, n, timeoutMs);
}

// Bounded although a write of ours is never expected to wait long: a stalled
// driver must not hold the worker, and with it shutdown, for ever.
bool Win32SerialPort::Write(const std::uint8_t* buf, std::size_t n, int timeoutMs) {
  // WriteFile only reads from the buffer.
  return Transfer(Op::Write, const_cast<std::uint8_t*>(buf), n, timeoutMs);
}

bool Win32SerialPort::Transfer(Op op, std::uint8_t* buf, std::size_t n, int timeoutMs) {
  if (!m_port || m_interrupted.load() || n > MAXDWORD) return false;
  const DWORD count = static_cast<DWORD>(n);
  // One manual-reset event per operation, never shared with another one.
  const UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) return false;
  OVERLAPPED ov{};
  ov.hEvent = done.get();
  const HANDLE port = m_port.get();
  const BOOL atOnce = op == Op::Read ? ::ReadFile(port, buf, count, nullptr, &ov)
                                     : ::WriteFile(port, buf, count, nullptr, &ov);
  if (!atOnce && ::GetLastError() != ERROR_IO_PENDING) return false;

  DWORD moved = 0;
  if (!atOnce) {
    // The operation's own event first: one that completed as the interrupt
    // came still counts.
    const HANDLE events[2] = {done.get(), m_interrupt.get()};
    const DWORD limit = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0;
    if (::WaitForMultipleObjects(2, events, FALSE, limit) != WAIT_OBJECT_0) {
      // Timed out, interrupted, or the wait itself failed. The driver owns the
      // buffer and the OVERLAPPED until the cancelled operation has finished,
      // so wait for that before either goes away.
      ::CancelIo(port);
      ::GetOverlappedResult(port, &ov, &moved, TRUE);
      return false;
    }
  }
  if (!::GetOverlappedResult(port, &ov, &moved, FALSE)) return false;
  // Short counts fail, and so does a read that completes with no byte at
  // all: that is how a port whose far end hung up reports it.
  return moved == count;
}

}  // namespace deza
