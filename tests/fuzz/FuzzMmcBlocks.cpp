// The ESC's 24-byte block image, from memory and through a real file: the
// length rule, and the blocks read back are the file's bytes untouched.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzCheck.h"
#include "update/MmcBlockFile.h"

namespace {

// One in-memory file for the whole run, rewritten for every input.
int ScratchFile() {
  static const int fd = ::memfd_create("deza-fuzz-blocks", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const deza::FirmwareCheck check = deza::CheckMmcBlocks(std::span<const std::uint8_t>(data, size));
  FUZZ_CHECK(check.ok == (size > 0 && size % deza::kMmcBlockSize == 0));
  if (check.ok) FUZZ_CHECK(check.size == size && check.records == size / deza::kMmcBlockSize);

  const int fd = ScratchFile();
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  FUZZ_CHECK(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  deza::MmcBlockFile file;
  const deza::FirmwareCheck opened = file.Open("/proc/self/fd/" + std::to_string(fd));
  FUZZ_CHECK(opened.ok == check.ok);
  if (!opened.ok) {
    FUZZ_CHECK(!file.IsOpen());
    return 0;
  }
  std::vector<std::uint8_t> read;
  deza::MmcBlock block;
  for (std::size_t n = file.ReadBlock(block); n > 0; n = file.ReadBlock(block)) {
    FUZZ_CHECK(n == deza::kMmcBlockSize);
    read.insert(read.end(), block.begin(), block.end());
  }
  FUZZ_CHECK(!file.Failed());
  FUZZ_CHECK(read.size() == size && std::memcmp(read.data(), data, size) == 0);
  return 0;
}
