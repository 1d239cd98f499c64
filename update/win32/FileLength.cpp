#include "update/FileLength.h"

#include <cerrno>

#include <io.h>
#include <windows.h>

namespace deza {

bool OpenFileLength(std::FILE* file, std::uint64_t& length, int& error) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) {
    error = EBADF;
    return false;
  }
  // A console, pipe or device has no length a firmware reader could trust.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    error = EINVAL;
    return false;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) {
    error = EIO;
    return false;
  }
  length = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

}  // namespace deza
