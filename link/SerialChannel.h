// The one connection to the USB-to-serial bridge: open with the link's fixed
// settings, move bytes with time limits, and the command exchange every
// protocol is built from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/DezaTypes.h"
#include "link/OpenFailure.h"
#include "link/SerialBackend.h"
#include "link/WireTrace.h"

namespace deza {

// Time limits of the link, in milliseconds.
inline constexpr int kEchoTimeoutMs = 500;  // echo of one command byte
// A write of at most 255 bytes drains in about 133 ms at 19200 baud; a driver
// that has not taken it after this long has stalled.
inline constexpr int kWriteTimeoutMs = 5000;

class CSerialChannel {
 public:
  explicit CSerialChannel(std::unique_ptr<ISerialBackend> backend = MakePlatformSerialBackend());
  ~CSerialChannel();
  CSerialChannel(const CSerialChannel&) = delete;
  CSerialChannel& operator=(const CSerialChannel&) = delete;

  // Opens the port of that name ("ttyUSB0") in the platform's device folder.
  bool OpenPort(const std::u16string& portName);
  // Opens a device path as it stands (the command line's --port). Fails at
  // once while another open is under way.
  bool OpenPath(const std::string& devicePath);
  // Safe from any thread at any moment: an exchange in flight fails promptly,
  // and an open under way ends closed, without this call waiting for it.
  void ClosePort();
  bool IsOpen() const;
  // The device path of the last port that opened ("/dev/ttyUSB0"), kept after
  // the close; empty before the first open. Safe from any thread.
  std::string OpenedPath() const;
  // Why the last OpenPort or OpenPath failed; nullopt once one succeeds, and
  // before any failed. Safe from any thread.
  std::optional<SOpenFailure> LastOpenFailure() const;

  // Counts are one byte wide: larger counts are taken modulo 256.
  bool ReadBytes(std::uint8_t* buf, unsigned count, int timeoutMs);
  bool WriteBytes(const std::uint8_t* buf, unsigned count);
  // ReadBytes for the echo of our own bytes; differs only in how it is traced.
  bool ReadEcho(std::uint8_t* buf, unsigned count, int timeoutMs);
  bool Purge();

  // Purge, command byte, its echo within 500 ms, then n reply bytes into
  // m_rxBuf within timeoutMs, compared with `expected` when given.
  ExchangeResult SendCommand(std::uint8_t command, unsigned n, int timeoutMs,
                             const std::vector<std::uint8_t>& expected = {});

  void SetTrace(IWireTrace* trace) { m_trace = trace; }

  std::vector<SSerInfo> m_arrSerInfo;
  std::uint8_t m_rxBuf[512] = {};

 private:
  bool ReadRaw(std::uint8_t* buf, unsigned count, int timeoutMs, bool echo);
  // Makes the opened backend the channel's port, unless a close came since
  // the open began.
  bool Publish(const std::string& devicePath, unsigned long closesBefore, bool purged);

  void Trace(WireDirection dir, const std::uint8_t* data, std::size_t n, bool echo) const;

  std::unique_ptr<ISerialBackend> m_backend;
  // Held around each backend operation and the close, but not around the
  // open, which may wait on the driver for as long as it likes: the open has
  // the backend to itself while m_opening, and publishes it under the lock.
  mutable std::mutex m_ioMutex;
  bool m_opening = false;        // under m_ioMutex
  unsigned long m_closes = 0;    // ClosePort calls so far, under m_ioMutex
  // Written under m_ioMutex, read without it by IsOpen from any thread.
  std::atomic<bool> m_open{false};
  std::atomic<IWireTrace*> m_trace{nullptr};
  // Apart from m_ioMutex, which a read holds for its whole time limit.
  mutable std::mutex m_pathMutex;
  std::string m_openedPath;
  std::optional<SOpenFailure> m_lastOpenFailure;  // under m_pathMutex as well
};

}  // namespace deza
