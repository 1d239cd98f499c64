// The command line's contract, which `deza` on Linux and deza.exe on Windows
// both keep: the cases are written once (CliContract.cpp) and run by each
// platform's test program through a runner that starts the real program
// before a simulated device. Each platform's test file defines MakeCliRunner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace deza::test {

// The devices a case may stand before. Every case that changes a device (a
// flash changes its version) has one of its own, so the cases may run in any
// order.
enum class CliDevice {
  EscIdle,          // Vortexa 60 V2.1, only identified
  KestrelIdle,      // Kestrel X8 V1.0 (blocks), only identified
  CardIdle,         // Corvid Card V1.5, only identified
  EscRecords,       // Vortexa 60 V2.1, V2.2 after an update
  EscBlocks,        // Kestrel X8 V1.0, V1.1 after an update
  EscBlocksByPath,  // Kestrel X8 V1.0, V1.1 after an update
  Card,             // Corvid Card V1.5, V1.6 after an update
  EscWrongType,     // Vortexa 60 V2.1 that takes 24-byte blocks only: no record is acknowledged
  EscPaced,         // Vortexa 60 V2.1 sending at the line's pace, so a transfer lasts seconds
  EscMismatch,      // a Kestrel X8 with Talon 45 V2.9 firmware, only identified
};

struct CliResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The program, started.
class CliRun {
 public:
  virtual ~CliRun() = default;
  // Reads until standard error satisfies `seen`; false when the hang guard ran out.
  virtual bool WaitForErr(const std::function<bool(const std::string&)>& seen) = 0;
  virtual void CtrlC() = 0;
  virtual CliResult Wait(int timeoutMs) = 0;
};

class CliRunner {
 public:
  // Generous: only there so a hang fails the test instead of blocking it.
  static constexpr int kHangGuardMs = 120000;

  virtual ~CliRunner() = default;

  // Puts `device` behind a port of its own.
  virtual void Attach(CliDevice device) = 0;
  // The --port argument that reaches the attached device.
  virtual std::string Port() const = 0;
  // The port as identify prints it.
  virtual std::string ShownPort() const = 0;
  // A port name that no device has, and the line that says so.
  virtual std::string MissingPort() const = 0;
  virtual std::string MissingPortLine() const = 0;
  // How the program ends a line of its output.
  virtual std::string LineEnd() const = 0;

  // Starts the program with `args` (standard input empty).
  virtual std::unique_ptr<CliRun> Start(const std::vector<std::string>& args) = 0;

  // The bytes the attached device took into its flash, one number per
  // completed update. The device counts an update once the line has been
  // quiet a while after it, so this waits a few seconds for `atLeast`.
  virtual std::vector<std::size_t> CompletedUpdates(std::size_t atLeast = 0) = 0;
  // What only a device in this process shows: the acknowledged bytes of its
  // last update, the times a command byte arrived, whether an update
  // handshake began.
  virtual std::optional<std::vector<std::uint8_t>> FlashImage() const { return std::nullopt; }
  virtual std::optional<int> CommandCount(std::uint8_t) const { return std::nullopt; }
  virtual std::optional<bool> UpdateBegun() const { return std::nullopt; }

  CliResult Run(const std::vector<std::string>& args) { return Start(args)->Wait(kHangGuardMs); }
};

// Defined by each platform's test program.
std::unique_ptr<CliRunner> MakeCliRunner();

}  // namespace deza::test
