// The ESC's ".mmc" block image (update type "2"): raw bytes sent in blocks of
// 24, untouched. The file is opened once, sized, and kept open for the whole
// transfer, one block in memory at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "update/FileSource.h"
#include "update/FirmwareCheck.h"

namespace deza {

inline constexpr std::size_t kMmcBlockSize = 24;
using MmcBlock = std::array<uint8_t, kMmcBlockSize>;

// The length rule: greater than 0 and a multiple of 24.
FirmwareCheck CheckMmcBlockLength(uint64_t length);
FirmwareCheck CheckMmcBlocks(std::span<const uint8_t> content);

class MmcBlockFile {
 public:
  // Opens and sizes the file; on refusal the file is closed again.
  FirmwareCheck Open(const std::filesystem::path& path);
  bool IsOpen() const { return m_file != nullptr; }
  uint64_t length() const { return m_length; }

  // Reads the next block into `block`: the bytes delivered, 0 at the end of
  // the file. Fewer than 24 only if the file changed under the reader.
  std::size_t ReadBlock(MmcBlock& block);
  bool Failed() const;
  void Close() { m_file.reset(); }

 private:
  FileHandle m_file;
  uint64_t m_length = 0;
};

FirmwareCheck CheckMmcBlockFile(const std::filesystem::path& path);

}  // namespace deza
