#include "cli/ExitCodes.h"

namespace deza::cli {

ExitCode ExitCodeForBox(const std::u16string& text, MessageIcon icon, bool deviceTouched) {
  if (icon != MessageIcon::Error || deviceTouched) return ExitCode::UpdateFailed;
  if (text == u"ESC Connection Error!" || text == u"Program Card Connection Error!") return ExitCode::Link;
  return ExitCode::FileRefused;
}

}  // namespace deza::cli
