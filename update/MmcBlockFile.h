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
#include "update/RecordSource.h"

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

// An opened block file's blocks for the transfer. The ESC was prepared for
// the length measured at the opening: no block beyond it is handed out, and
// a file that shrank or grew since then ends the blocks with SizeChanged.
// The file is closed as soon as the blocks end.
class MmcBlockSource final : public IRecordSource {
 public:
  explicit MmcBlockSource(MmcBlockFile&& file);

  std::uint32_t Total() const override { return m_total; }
  std::span<const std::uint8_t> Next() override;
  SourceFault Fault() const override { return m_fault; }

 private:
  std::span<const std::uint8_t> End();

  MmcBlockFile m_file;
  MmcBlock m_block{};
  std::uint32_t m_total;
  std::uint32_t m_blocksLeft;
  std::uint32_t m_read = 0;
  SourceFault m_fault = SourceFault::None;
};

FirmwareCheck CheckMmcBlockFile(const std::filesystem::path& path);

}  // namespace deza
