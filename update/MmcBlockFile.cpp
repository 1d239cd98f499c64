/*
 * Checks and streams the ESC's raw block image. Open sizes the file and keeps it open only when
 * its length passes the 24-byte rule. MmcBlockSource then hands out exactly that many blocks,
 * closes the file when they end, and marks SizeChanged when the bytes read differ from the length
 * measured at the opening.
 */
#include "update/MmcBlockFile.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "update/FileLength.h"

namespace deza {

FirmwareCheck CheckMmcBlockLength(uint64_t length) {
  // For example, 48 bytes give 2 records; 0 or 50 bytes are refused.
  if (length == 0 || length % kMmcBlockSize != 0) {
    return FirmwareCheck::Refuse(kTextInvalidUpgradeFile,
                                 "length " + std::to_string(length) + " is not a nonzero multiple of " +
                                     std::to_string(kMmcBlockSize) + " bytes");
  }
  FirmwareCheck check;
  check.size = static_cast<std::size_t>(length);
  check.records = static_cast<std::size_t>(length / kMmcBlockSize);
  return check;
}

FirmwareCheck CheckMmcBlocks(std::span<const uint8_t> content) { return CheckMmcBlockLength(content.size()); }

FirmwareCheck MmcBlockFile::Open(const std::filesystem::path& path) {
  m_length = 0;
  m_file = OpenForReading(path);
  if (!m_file) return FirmwareCheck::Unreadable(kTextOpenFirmwareFailed, OpenFailureText(path, errno));
  uint64_t length = 0;
  int error = 0;
  if (!OpenFileLength(m_file.get(), length, error)) {
    m_file.reset();
    return FirmwareCheck::Unreadable(kTextOpenFirmwareFailed,
                                 "cannot size " + path.string() + ": " + (error == EINVAL ? std::string("not a regular file") : std::strerror(error)));
  }
  FirmwareCheck check = CheckMmcBlockLength(length);
  if (!check.ok) {
    m_file.reset();
    return check;
  }
  m_length = length;
  return check;
}

std::size_t MmcBlockFile::ReadBlock(MmcBlock& block) {
  if (!m_file) return 0;
  return std::fread(block.data(), 1, block.size(), m_file.get());
}

bool MmcBlockFile::Failed() const { return m_file && std::ferror(m_file.get()); }

// The block count is fixed from the measured length: a 72-byte file gives m_total 72 and 3 blocks
// to hand out.
MmcBlockSource::MmcBlockSource(MmcBlockFile&& file)
    : m_file(std::move(file)),
      m_total(static_cast<std::uint32_t>(m_file.length())),
      m_blocksLeft(m_total / static_cast<std::uint32_t>(kMmcBlockSize)) {}

std::span<const std::uint8_t> MmcBlockSource::Next() {
  // Even after the last counted block, End still probes for extra bytes.
  if (m_blocksLeft == 0) return End();
  const std::size_t n = m_file.ReadBlock(m_block);
  // Short reads are counted too, so End can compare the bytes seen with the total.
  m_read += static_cast<std::uint32_t>(n);
  // A short block means the file shrank under us; the ESC expects 24 bytes.
  if (n != kMmcBlockSize) return End();
  --m_blocksLeft;
  return m_block;
}

std::span<const std::uint8_t> MmcBlockSource::End() {
  // What the file holds beyond the measured length counts as read, so that
  // a file that grew is told from one that did not.
  if (m_read == m_total) m_read += static_cast<std::uint32_t>(m_file.ReadBlock(m_block));
  m_file.Close();
  if (m_read != m_total) m_fault = SourceFault::SizeChanged;
  return {};
}

FirmwareCheck CheckMmcBlockFile(const std::filesystem::path& path) {
  MmcBlockFile file;
  return file.Open(path);
}

}  // namespace deza
