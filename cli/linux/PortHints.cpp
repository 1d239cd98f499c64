/*
 * Gives the Linux text for a device that opens but never carries an exchange, and suggests
 * plugging the bridge in again.
 */
#include "cli/PortHints.h"

namespace deza::cli {

std::string OpensButFailsText(const std::string& devicePath) {
  return devicePath + " opens, but every exchange over it failed (no echo of the bytes sent, or the "
                      "line hung up). Plug the bridge in again and try again.";
}

}  // namespace deza::cli
