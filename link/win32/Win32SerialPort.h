// The serial port on Windows: the COM port opened unshared and overlapped,
// the driver's own timeouts all zero, and every time limit applied by waiting
// on the pending operation together with an interrupt event.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/SerialBackend.h"
#include "link/win32/CommApi.h"
#include "link/win32/UniqueHandle.h"

namespace deza {

// Why CreateFile on a COM port failed with `error` (GetLastError).
SOpenFailure CreateFileFailure(const std::string& devicePath, DWORD error);

// How long a cancelled operation may take to end before the port is given up
// on: a driver that is sound ends it at once, and the window thread may be
// the one waiting (a close interrupts the transfer in flight).
inline constexpr DWORD kCancelWaitMs = 300;

class Win32SerialPort final : public ISerialBackend {
 public:
  explicit Win32SerialPort(ICommApi& api = SystemCommApi());
  ~Win32SerialPort() override;
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  // devicePath in UTF-8, e.g. "\\.\COM5".
  OpenResult Open(const std::string& devicePath) override;
  void Close() override;
  // Not safe against a concurrent Close; the channel keeps its own flag.
  bool IsOpen() const override { return static_cast<bool>(m_port); }
  void Interrupt() override;
  bool Purge() override;
  bool Read(std::uint8_t* buf, std::size_t n, int timeoutMs) override;
  bool Write(const std::uint8_t* buf, std::size_t n, int timeoutMs) override;

 private:
  enum class Op { Read, Write };
  struct PendingIo;
  // One overlapped transfer of exactly n bytes, or false. The driver works on
  // a buffer of the operation's own, never on the caller's: once this
  // returns, whatever the outcome, the caller's buffer is out of its reach.
  bool Transfer(Op op, std::uint8_t* buf, std::size_t n, int timeoutMs);
  bool AwaitEnd(const PendingIo& io, int timeoutMs) const;
  void Cancel(std::unique_ptr<PendingIo> io);
  // Frees the cancelled operations that have ended by now.
  void ReapStranded();

  ICommApi& m_api;
  CommHandle m_port;
  // A cancelled operation did not end in time: the driver may still hold it
  // and its buffer, so nothing more goes to this handle until it is closed.
  bool m_wedged = false;
  // Cancelled operations the driver has not ended yet, each kept whole (its
  // OVERLAPPED, event and buffer) until it has: the driver writes into them.
  std::vector<std::unique_ptr<PendingIo>> m_stranded;
  // Manual-reset, lives as long as the object: Interrupt never signals a
  // handle that Close may be releasing at the same moment.
  UniqueHandle m_interrupt;
  std::atomic<bool> m_interrupted{false};
};

}  // namespace deza
