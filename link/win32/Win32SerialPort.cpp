#include "link/win32/Win32SerialPort.h"

#include <cstring>
#include <utility>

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

struct SetupResult {
  Setup setup = Setup::Done;
  DWORD error = 0;  // GetLastError of the call that failed; 0 where none did
};

SetupResult Failed(Setup setup) { return {setup, ::GetLastError()}; }

SetupResult ConfigureLine(ICommApi& api, HANDLE port) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!api.GetState(port, &dcb)) return Failed(Setup::NotSerialPort);

  // All zero: a read completes only once every requested byte has arrived;
  // the time limits are ours, applied while waiting on the operation.
  COMMTIMEOUTS timeouts{};
  if (!api.SetTimeouts(port, &timeouts)) return Failed(Setup::Refused);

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
  if (!api.SetState(port, &dcb)) return Failed(Setup::Refused);

  // A driver may accept the call and keep a setting it cannot do.
  DCB now{};
  now.DCBlength = sizeof now;
  if (!api.GetState(port, &now)) return Failed(Setup::Refused);
  const bool kept = now.BaudRate == CBR_19200 && now.ByteSize == 8 && now.Parity == NOPARITY &&
                    now.StopBits == ONESTOPBIT;
  return kept ? SetupResult{} : SetupResult{Setup::Refused, 0};
}

// What a COM port's driver answers once its device has been pulled: the
// handle is on a device that is being deleted (access denied), its requests
// are cancelled or refused (aborted, bad command), or it reports the device
// itself gone.
bool DeviceGone(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_FILE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

SOpenFailure Failure(EOpenFailure kind, const std::string& path, DWORD error) {
  SOpenFailure failure;
  failure.kind = kind;
  failure.devicePath = path;
  failure.systemError = error;
  return failure;
}

// A port pulled between its open and its settings is not there any more,
// whatever step noticed it.
SOpenFailure SetupFailure(const std::string& path, SetupResult result) {
  if (DeviceGone(result.error)) return Failure(EOpenFailure::NotThere, path, result.error);
  return Failure(result.setup == Setup::NotSerialPort ? EOpenFailure::NotSerialPort : EOpenFailure::SettingsRefused,
                 path, result.error);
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

// The operation's buffer, OVERLAPPED and event, together and on the heap,
// so that a cancelled operation the driver has not ended yet can outlive the
// call that started it.
struct Win32SerialPort::PendingIo {
  OVERLAPPED ov{};
  UniqueHandle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // one per operation, manual-reset
  std::vector<std::uint8_t> data;

  bool Ended() const { return ::WaitForSingleObject(done.get(), 0) == WAIT_OBJECT_0; }
};

Win32SerialPort::Win32SerialPort(ICommApi& api)
    : m_api(api), m_interrupt(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

// A cancelled operation that has still not ended once the port is closed
// belongs to a driver that may write into it at any later moment: it is left
// allocated for good rather than freed under the driver.
Win32SerialPort::~Win32SerialPort() {
  Close();
  const ULONGLONG deadline = ::GetTickCount64() + kCancelWaitMs;
  for (std::unique_ptr<PendingIo>& io : m_stranded) {
    const ULONGLONG now = ::GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (::WaitForSingleObject(io->done.get(), left) != WAIT_OBJECT_0) (void)io.release();
  }
}

// Opening and configuring run outside the channel's lock; nothing else
// touches this object meanwhile, and the handle becomes the port only once
// the line is set up.
OpenResult Win32SerialPort::Open(const std::string& devicePath) {
  if (m_port) return Failure(EOpenFailure::SystemError, devicePath, ERROR_BUSY);
  if (!m_interrupt) return Failure(EOpenFailure::SystemError, devicePath, ERROR_INVALID_HANDLE);
  ReapStranded();
  m_interrupted.store(false);
  ::ResetEvent(m_interrupt.get());
  const std::u16string path = FromUtf8(devicePath);
  // Not shared: a port another program holds fails here.
  CommHandle port(m_api, m_api.OpenPort(reinterpret_cast<const wchar_t*>(path.c_str())));
  if (!port) return CreateFileFailure(devicePath, ::GetLastError());
  const SetupResult setup = ConfigureLine(m_api, port.get());
  if (setup.setup != Setup::Done) return SetupFailure(devicePath, setup);
  m_api.Purge(port.get(), kPurgeAll);
  m_port = std::move(port);
  m_wedged = false;
  return {};
}

void Win32SerialPort::Close() {
  m_port.reset();
  m_wedged = false;
  ReapStranded();
}

void Win32SerialPort::Interrupt() {
  m_interrupted.store(true);
  ::SetEvent(m_interrupt.get());
}

bool Win32SerialPort::Purge() {
  if (!m_port || m_wedged || m_interrupted.load()) return false;
  return m_api.Purge(m_port.get(), kPurgeAll) != 0;
}

bool Win32SerialPort::Read(std::uint8_t* buf, std::size_t n, int timeoutMs) {
  return Transfer(Op::Read, buf, n, timeoutMs);
}

// Bounded although a write of ours is never expected to wait long: a stalled
// driver must not hold the worker, and with it shutdown, for ever.
bool Win32SerialPort::Write(const std::uint8_t* buf, std::size_t n, int timeoutMs) {
  // Only read from: the write goes out of a copy.
  return Transfer(Op::Write, const_cast<std::uint8_t*>(buf), n, timeoutMs);
}

bool Win32SerialPort::Transfer(Op op, std::uint8_t* buf, std::size_t n, int timeoutMs) {
  ReapStranded();
  if (!m_port || m_wedged || m_interrupted.load() || n > MAXDWORD) return false;
  if (n == 0) return true;
  const DWORD count = static_cast<DWORD>(n);
  auto io = std::make_unique<PendingIo>();
  if (!io->done) return false;
  io->ov.hEvent = io->done.get();
  if (op == Op::Write) {
    io->data.assign(buf, buf + n);
  } else {
    io->data.resize(n);
  }
  const HANDLE port = m_port.get();
  const BOOL atOnce = op == Op::Read ? m_api.Read(port, io->data.data(), count, &io->ov)
                                     : m_api.Write(port, io->data.data(), count, &io->ov);
  if (!atOnce && ::GetLastError() != ERROR_IO_PENDING) return false;
  if (!atOnce && !AwaitEnd(*io, timeoutMs)) {
    Cancel(std::move(io));
    return false;
  }
  DWORD moved = 0;
  // Short counts fail, and so does a read that completes with no byte at
  // all: that is how a port whose far end hung up reports it.
  if (!m_api.Result(port, &io->ov, &moved) || moved != count) return false;
  if (op == Op::Read) std::memcpy(buf, io->data.data(), n);
  return true;
}

// The operation's own event first: one that completed as the interrupt came
// still counts.
bool Win32SerialPort::AwaitEnd(const PendingIo& io, int timeoutMs) const {
  const HANDLE events[2] = {io.done.get(), m_interrupt.get()};
  const DWORD limit = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0;
  return ::WaitForMultipleObjects(2, events, FALSE, limit) == WAIT_OBJECT_0;
}

// Timed out, interrupted, or the wait itself failed. The driver owns the
// operation until it has ended, and one that is wedged (a bridge pulled in
// the middle) may never end: the wait for it is bounded, and an operation
// still running after it is kept, not freed.
void Win32SerialPort::Cancel(std::unique_ptr<PendingIo> io) {
  m_api.Cancel(m_port.get());
  if (::WaitForSingleObject(io->done.get(), kCancelWaitMs) == WAIT_OBJECT_0) return;
  m_wedged = true;
  m_stranded.push_back(std::move(io));
}

void Win32SerialPort::ReapStranded() {
  std::erase_if(m_stranded, [](const std::unique_ptr<PendingIo>& io) { return io->Ended(); });
}

}  // namespace deza
