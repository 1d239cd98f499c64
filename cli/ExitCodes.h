// The one place that decides how a run of `deza` ends: its exit codes, the
// failure that carries one up to the command line, and the classification of
// the update's message boxes.
#pragma once

#include <stdexcept>
#include <string>

#include "deza/UserInterface.h"

namespace deza::cli {

enum class ExitCode : int {
  Ok = 0,
  UpdateFailed = 1,    // the update failed after the device was touched
  Usage = 2,
  FileRefused = 3,     // the firmware file was refused before the device was touched
  Link = 4,            // no bridge, port not openable, device silent, identification failed
  Database = 5,        // database missing or unopenable
  Declined = 6,        // the user declined the model-mismatch warning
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

// A box with the error icon mostly comes from the preparation phase, before
// the device is touched: a connection error is a link failure, every other one
// a refused file. A plain box ends a transfer that failed, and so does any box
// once the device has been touched (the ESC update's second opening of the
// file fails with the error icon after the flash was prepared).
ExitCode ExitCodeForBox(const std::u16string& text, MessageIcon icon, bool deviceTouched);

}  // namespace deza::cli
