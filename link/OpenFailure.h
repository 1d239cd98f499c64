// Why a serial port would not open, as the backend saw it at the failing
// call. Recorded there and then, so that nobody has to open the port again
// to find out (a second try sees another moment, and may see none of it).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace deza {

enum class EOpenFailure {
  NotThere,         // no such device: unplugged, or another name
  NoPermission,     // the system refused us the device
  Held,             // another program has it open
  NotSerialPort,    // it opened, but it is no serial port (no line settings to read)
  SettingsRefused,  // the port refused 19200 8N1 raw, or did not keep it
  SystemError,      // any other failure, with its system error code
};

// A program seen holding the port.
struct SPortUser {
  long long pid = 0;
  std::string name;  // the program's name as the system reports it
};

struct SOpenFailure {
  EOpenFailure kind = EOpenFailure::SystemError;
  std::string devicePath;
  // NoPermission where the system says: the group the device belongs to.
  std::string group;
  // Held: the programs seen holding it; empty where the system does not show them.
  std::vector<SPortUser> holders;
  // The error of the failing call (errno, or GetLastError); 0 where none applies.
  unsigned long systemError = 0;
};

// The outcome of one open: opened, or why not.
class OpenResult {
 public:
  OpenResult() = default;  // opened
  // Implicit, so that a backend can `return failure;`.
  OpenResult(SOpenFailure failure) : m_failure(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return !m_failure; }
  // Only for a failed open.
  const SOpenFailure& Failure() const { return *m_failure; }

 private:
  std::optional<SOpenFailure> m_failure;
};

}  // namespace deza
