// The one place that decides how a run of `deza` ends: its exit codes, the
// failure that carries one up to the command line, and what an update's
// result means for them.
#pragma once

#include <stdexcept>
#include <string>

#include "update/UpdateResult.h"

namespace deza::cli {

enum class ExitCode : int {
  Ok = 0,
  UpdateFailed = 1,    // the update failed after the device was touched
  Usage = 2,
  FileRefused = 3,     // the firmware file was refused before the device was touched
  Link = 4,            // no bridge, port not openable, device silent, identification failed
  Database = 5,        // database missing or unopenable
  Declined = 6,        // the user declined the model-mismatch warning
  NotAnswered = 7,     // doctor: the device did not answer; the findings say why
  Interrupted = 130,   // Ctrl-C outside a transfer (128 + SIGINT, as a shell reports it)
};

inline int ToInt(ExitCode code) { return static_cast<int>(code); }

// Ends a command. `message` is printed as "deza: message" unless `shown`
// says it is the system's own text and has been printed as it stands.
class CliFailure : public std::runtime_error {
 public:
  CliFailure(ExitCode code, const std::string& message, bool shown = false)
      : std::runtime_error(message), m_code(code), m_shown(shown) {}
  ExitCode code() const { return m_code; }
  bool shown() const { return m_shown; }

 private:
  ExitCode m_code;
  bool m_shown;
};

// How a run of the update ends the command: a refused connection is a link
// failure, any other refusal a refused file; once the device has been
// touched every failure is a failed update.
ExitCode ExitCodeForUpdate(const SUpdateResult& result);

}  // namespace deza::cli
