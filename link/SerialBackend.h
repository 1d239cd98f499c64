// The platform's serial port, behind the smallest interface the channel needs.
// One implementation per platform (link/posix/PosixSerialPort.cpp, link/win32/Win32SerialPort.cpp); tests may
// supply their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/OpenFailure.h"

namespace deza {

class ISerialBackend {
 public:
  virtual ~ISerialBackend() = default;

  // Opens the device exclusively, raw 19200 8N1, and clears both queues.
  // Fails when another program has the device open, whether or not it locked it.
  // A failure says why, as seen by the call that failed.
  virtual OpenResult Open(const std::string& devicePath) = 0;
  // Releases the device. The channel calls it only when no Read/Write runs.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Callable from any thread at any time: a Read or Write waiting right now,
  // and every later one until the next Open, fails at once.
  virtual void Interrupt() = 0;
  // Drops everything queued in both directions.
  virtual bool Purge() = 0;
  // Exactly n bytes within timeoutMs, or false.
  virtual bool Read(std::uint8_t* buf, std::size_t n, int timeoutMs) = 0;
  // All n bytes handed to the driver within timeoutMs, or false. It does not
  // wait for them to leave the wire.
  virtual bool Write(const std::uint8_t* buf, std::size_t n, int timeoutMs) = 0;
};

std::unique_ptr<ISerialBackend> MakePlatformSerialBackend();

// The device path of a port name cut from a friendly name ("ttyUSB0" ->
// "/dev/ttyUSB0", "COM5" -> "\\.\COM5").
std::string PlatformDevicePath(const std::u16string& portName);

// The text that starts a port name inside a friendly name ("tty" on Linux, "COM" on Windows).
extern const char16_t* const kPortNamePrefix;

}  // namespace deza
