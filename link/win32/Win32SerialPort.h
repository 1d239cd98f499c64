// The serial port on Windows: the COM port opened unshared and overlapped,
// the driver's own timeouts all zero, and every time limit applied by waiting
// on the pending operation together with an interrupt event.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/SerialBackend.h"
#include "link/win32/UniqueHandle.h"

namespace deza {

// Why CreateFile on a COM port failed with `error` (GetLastError).
SOpenFailure CreateFileFailure(const std::string& devicePath, DWORD error);

class Win32SerialPort final : public ISerialBackend {
 public:
  Win32SerialPort();
  ~Win32SerialPort() override;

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
  // One overlapped transfer of exactly n bytes, or false. The buffer is not
  // touched by the driver any more once this returns, whatever the outcome.
  bool Transfer(Op op, std::uint8_t* buf, std::size_t n, int timeoutMs);

  UniqueHandle m_port;
  // Manual-reset, lives as long as the object: Interrupt never signals a
  // handle that Close may be releasing at the same moment.
  UniqueHandle m_interrupt;
  std::atomic<bool> m_interrupted{false};
};

}  // namespace deza
