/*
 * Splits paths on the platform's separators to give the executable's folder and its bare name,
 * both derived from ExecutablePath.
 */
#include "link/AppPaths.h"

namespace deza {

std::u16string DirOfPath(const std::u16string& path) {
  const auto slash = path.find_last_of(kPathSeparators);
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

std::u16string BaseNameWithoutExtension(const std::u16string& path) {
  const auto slash = path.find_last_of(kPathSeparators);
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind(u'.');
  // A leading dot is no extension: ".profile" stays whole, while "deza.exe" becomes "deza".
  if (dot != std::u16string::npos && dot != 0) name.resize(dot);
  return name;
}

std::u16string ExecutableDir() { return DirOfPath(ExecutablePath()); }
std::u16string ExecutableName() { return BaseNameWithoutExtension(ExecutablePath()); }

}  // namespace deza
