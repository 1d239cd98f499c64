// The length of a file already open for reading, measured on the open file
// so that it is the length of what will be read. Each platform implements it
// in its own folder.
#pragma once

#include <cstdint>
#include <cstdio>

namespace deza {

// False when the file cannot be measured; `error` then holds the system's
// error number, EINVAL when it is no regular file (only a regular file has a
// length that means anything to a firmware reader).
bool OpenFileLength(std::FILE* file, std::uint64_t& length, int& error);

}  // namespace deza
