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

// Opening and configuring run without the lock, so that a close from the
// window thread never waits on a driver that is slow to open (one being
// unplugged at that moment). Every other operation sees the channel closed
// until the port is published, and a close meanwhile wins: the fresh port is
// dropped again, as if the close had come just after the open.
bool CSerialChannel::OpenPath(const std::string& devicePath) {
  unsigned long closesBefore = 0;
  {
    std::lock_guard lock(m_ioMutex);
    if (m_open.load() || m_opening) return false;
    m_opening = true;
    closesBefore = m_closes;
  }
  const OpenResult opened = m_backend->Open(devicePath);
  // Whatever the bridge still held from before is dropped; a failure here
  // shows up at the first exchange.
  const bool purged = opened && m_backend->Purge();
  if (opened && Publish(devicePath, closesBefore, purged)) return true;
  // Not published: the backend is still this call's alone.
  if (opened) m_backend->Close();
  std::lock_guard lock(m_ioMutex);
  m_opening = false;
  if (!opened) {
    std::lock_guard pathLock(m_pathMutex);
    m_lastOpenFailure = opened.Failure();
  }
  return false;
}

bool CSerialChannel::Publish(const std::string& devicePath, unsigned long closesBefore, bool purged) {
  std::lock_guard lock(m_ioMutex);
  if (m_closes != closesBefore) return false;
  m_opening = false;
  m_open.store(true);
  {
    std::lock_guard pathLock(m_pathMutex);
    m_openedPath = devicePath;
    m_lastOpenFailure.reset();
  }
  if (purged) Trace(WireDirection::Purge, nullptr, 0, false);
  return true;
}

// The interrupt comes first and without the lock: it wakes a read or write
// that holds the lock, which then gives it up at once. Only then is the
// handle released, never under a running operation.
void CSerialChannel::ClosePort() {
  m_backend->Interrupt();
  std::lock_guard lock(m_ioMutex);
  ++m_closes;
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
