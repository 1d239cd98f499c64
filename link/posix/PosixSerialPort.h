// The serial port on POSIX systems: a termios tty in raw 19200 8N1, held
// exclusively, with every wait done by poll() against a deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/SerialBackend.h"
#include "link/posix/UniqueFd.h"

namespace deza {

class PosixSerialPort final : public ISerialBackend {
 public:
  PosixSerialPort();
  ~PosixSerialPort() override;

  OpenResult Open(const std::string& devicePath) override;
  void Close() override;
  // Not safe against a concurrent Close; the channel keeps its own flag.
  bool IsOpen() const override { return static_cast<bool>(m_port); }
  void Interrupt() override;
  bool Purge() override;
  bool Read(std::uint8_t* buf, std::size_t n, int timeoutMs) override;
  bool Write(const std::uint8_t* buf, std::size_t n, int timeoutMs) override;

 private:
  enum class Wait { Ready, Timeout, Failed };
  // steady_clock is CLOCK_MONOTONIC: a clock change never stretches a wait.
  Wait WaitFor(short events, std::chrono::steady_clock::time_point deadline) const;
  template <typename Step>
  bool Transfer(std::size_t n, short events, int timeoutMs, Step step);
  void DrainWake();

  UniqueFd m_port;
  // Lives as long as the object, so Interrupt never touches a descriptor that
  // Close may be releasing at the same moment.
  UniqueFd m_wake;
  int m_wakeError = 0;  // why m_wake could not be made
  std::atomic<bool> m_interrupted{false};
};

}  // namespace deza
