#include "link/SerialChannel.h"

#include <algorithm>
#include <cstring>

namespace deza {

namespace {

// The byte operations' counts are one byte wide.
unsigned ByteCount(unsigned count) { return count & 0xFFu; }

}  // namespace

CSerialChannel::CSerialChannel(std::unique_ptr<ISerialBackend> backend)
    : m_backend(std::move(backend)) {}

CSerialChannel::~CSerialChannel() { ClosePort(); }

bool CSerialChannel::OpenPort(const std::u16string& portName) {
  return OpenPath(PlatformDevicePath(portName));
}

bool CSerialChannel::OpenPath(const std::string& devicePath) {
  std::lock_guard lock(m_ioMutex);
  if (m_open.load()) return false;
  const OpenResult opened = m_backend->Open(devicePath);
  if (!opened) {
    std::lock_guard pathLock(m_pathMutex);
    m_lastOpenFailure = opened.Failure();
    return false;
  }
  m_open.store(true);
  {
    std::lock_guard pathLock(m_pathMutex);
    m_openedPath = devicePath;
    m_lastOpenFailure.reset();
  }
  // Whatever the bridge still held from before is dropped; a failure here
  // shows up at the first exchange.
  if (m_backend->Purge()) Trace(WireDirection::Purge, nullptr, 0, false);
  return true;
}

// The interrupt comes first and without the lock: it wakes a read or write
// that holds the lock, which then gives it up at once. Only then is the
// handle released, never under a running operation.
void CSerialChannel::ClosePort() {
  m_backend->Interrupt();
  std::lock_guard lock(m_ioMutex);
  if (!m_open.load()) return;
  m_backend->Close();
  m_open.store(false);
}

bool CSerialChannel::IsOpen() const { return m_open.load(); }

std::string CSerialChannel::OpenedPath() const {
  std::lock_guard lock(m_pathMutex);
  return m_openedPath;
}

std::optional<SOpenFailure> CSerialChannel::LastOpenFailure() const {
  std::lock_guard lock(m_pathMutex);
  return m_lastOpenFailure;
}

bool CSerialChannel::ReadBytes(std::uint8_t* buf, unsigned count, int timeoutMs) {
  return ReadRaw(buf, count, timeoutMs, false);
}

bool CSerialChannel::ReadEcho(std::uint8_t* buf, unsigned count, int timeoutMs) {
  return ReadRaw(buf, count, timeoutMs, true);
}

bool CSerialChannel::ReadRaw(std::uint8_t* buf, unsigned count, int timeoutMs, bool echo) {
  const unsigned n = ByteCount(count);
  std::lock_guard lock(m_ioMutex);
  if (!m_open.load()) return false;
  if (n == 0) return true;
  if (!m_backend->Read(buf, n, timeoutMs)) return false;
  Trace(WireDirection::Rx, buf, n, echo);
  return true;
}

bool CSerialChannel::WriteBytes(const std::uint8_t* buf, unsigned count) {
  const unsigned n = ByteCount(count);
  std::lock_guard lock(m_ioMutex);
  if (!m_open.load()) return false;
  if (n == 0) return true;
  if (!m_backend->Write(buf, n, kWriteTimeoutMs)) return false;
  Trace(WireDirection::Tx, buf, n, false);
  return true;
}

bool CSerialChannel::Purge() {
  std::lock_guard lock(m_ioMutex);
  if (!m_open.load() || !m_backend->Purge()) return false;
  Trace(WireDirection::Purge, nullptr, 0, false);
  return true;
}

// Leftovers of an earlier, failed exchange are purged first so they never
// count as this command's echo or reply.
ExchangeResult CSerialChannel::SendCommand(std::uint8_t command, unsigned n, int timeoutMs,
                                           const std::vector<std::uint8_t>& expected) {
  if (!Purge()) return ExchangeResult::DezaError;
  if (!WriteBytes(&command, 1)) return ExchangeResult::DezaError;
  if (!ReadEcho(m_rxBuf, 1, kEchoTimeoutMs)) return ExchangeResult::DezaError;
  if (!ReadBytes(m_rxBuf, n, timeoutMs)) return ExchangeResult::NoReply;
  const std::size_t compared = std::min(expected.size(), sizeof m_rxBuf);
  if (compared > 0 && std::memcmp(m_rxBuf, expected.data(), compared) != 0) {
    return ExchangeResult::NoReply;
  }
  return ExchangeResult::Replied;
}

void CSerialChannel::Trace(WireDirection dir, const std::uint8_t* data, std::size_t n,
                           bool echo) const {
  if (IWireTrace* trace = m_trace.load()) trace->OnWire(dir, data, n, echo);
}

}  // namespace deza
