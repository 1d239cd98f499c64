#include "link/AppPaths.h"

#include <windows.h>

namespace deza {

std::u16string ExecutablePath() {
  // GetModuleFileNameW cuts a path that does not fit and says so only by
  // filling the buffer: grow it until the path fits, for paths past MAX_PATH.
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD n = ::GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path.data()), size);
    if (n == 0) return {};
    if (n < size) {
      path.resize(n);
      return path;
    }
    if (size >= 32768) return {};  // the longest path Windows has
    path.resize(size * 2);
  }
}

}  // namespace deza
