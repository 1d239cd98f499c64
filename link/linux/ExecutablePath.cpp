// Where the running program's file is, as the kernel resolved it: symbolic
// links that led to it are already followed.
#include <limits.h>
#include <unistd.h>

#include "link/AppPaths.h"
#include "link/Text.h"

namespace deza {

std::u16string ExecutablePath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // A path that fills the buffer may have been cut short: better none.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  return FromUtf8(std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace deza
