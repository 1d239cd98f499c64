/*
 * Gives the byte length of an open stdio file through fstat on its descriptor, refusing anything
 * but a regular file with EINVAL.
 */
#include "update/FileLength.h"

#include <cerrno>

#include <sys/stat.h>

namespace deza {

bool OpenFileLength(std::FILE* file, std::uint64_t& length, int& error) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
    return false;
  }
  length = static_cast<std::uint64_t>(info.st_size);
  return true;
}

}  // namespace deza
