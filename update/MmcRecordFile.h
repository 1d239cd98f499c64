// The ESC's ".mmc" record text: one record per line, ':' followed by
// upper-case hex digit pairs. The record sent for a line is 0x3A followed by
// the bytes of its pairs.
//
// The update reads the file twice: SizeMmcRecordFile checks every line and
// gives the size T before the ESC is touched, and MmcRecordReader then yields
// the records one at a time for the transfer. Both apply the same rules:
// empty lines at the very end of the file are no records and are skipped;
// an empty line anywhere else is a fault.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "update/FileSource.h"
#include "update/FirmwareCheck.h"
#include "update/RecordSource.h"

namespace deza {

// The ESC walks a line with an 8-bit position: at most 127 pairs, so a line
// of at most 255 characters and a record of at most 128 bytes.
inline constexpr std::size_t kMmcMaxLine = 255;
inline constexpr std::size_t kMmcMaxRecord = 128;
inline constexpr uint8_t kMmcRecordMark = 0x3A;  // ':'

struct MmcRecord {
  std::array<uint8_t, kMmcMaxRecord> bytes{};
  std::size_t size = 0;
  std::span<const uint8_t> view() const { return {bytes.data(), size}; }
};

// One line without its line end. Long lines are not kept whole: `text` holds
// at most kMmcMaxLine + 1 characters, `length` is the true length.
struct MmcLine {
  std::string text;
  std::size_t length = 0;
  std::size_t number = 0;  // 1-based
  std::size_t offset = 0;  // of its first character in the file
};

// Splits content into lines at LF; a CR right before the LF goes with it.
// The last line may lack a line end; a Ctrl-Z ends the content.
class MmcLineReader {
 public:
  explicit MmcLineReader(std::string_view content) : m_source(content) {}
  explicit MmcLineReader(FileHandle file) : m_source(std::move(file)) {}

  // False at the end of the content or on a read error (see Failed()).
  bool ReadLine(MmcLine& line);
  bool Failed() const { return m_source.Failed(); }
  std::size_t Offset() const { return m_source.Offset(); }

 private:
  int NextChar();

  FileSource m_source;
  std::size_t m_lines = 0;
  bool m_ended = false;
};

// Converts one non-empty line into its record. On refusal `offset` is the
// position in the line of the character at fault, `line` is 0.
FirmwareCheck ParseMmcLine(std::string_view line, MmcRecord& record);

// The line's share of T: (L + 1) / 2, which for a well-formed line is the
// size of its record.
inline std::size_t MmcLineSize(std::size_t length) { return (length + 1) / 2; }

class MmcRecordReader {
 public:
  explicit MmcRecordReader(std::string_view content) : m_lines(content) {}
  explicit MmcRecordReader(FileHandle file) : m_lines(std::move(file)) {}

  // Opens the file; on failure `check` carries "Read File Error!".
  static std::unique_ptr<MmcRecordReader> Open(const std::filesystem::path& path, FirmwareCheck& check);

  // The next record. False at the end (check.ok) or on a fault (!check.ok,
  // with the line number and file offset).
  bool Next(MmcRecord& record, FirmwareCheck& check);
  const MmcLine& line() const { return m_line; }

 private:
  bool SkipEmptyLines(FirmwareCheck& check);
  bool ReadLine(FirmwareCheck& check);

  MmcLineReader m_lines;
  MmcLine m_line;
};

// The transfer's reading of the record text, sized before by
// SizeMmcRecordFile: a bad line or a read error at its turn stops the
// records; lines added or removed since the sizing show only in the count.
class MmcRecordSource final : public IRecordSource {
 public:
  MmcRecordSource(std::unique_ptr<MmcRecordReader> reader, std::uint32_t total)
      : m_reader(std::move(reader)), m_total(total) {}

  std::uint32_t Total() const override { return m_total; }
  std::span<const std::uint8_t> Next() override;
  SourceFault Fault() const override { return m_fault; }

 private:
  std::unique_ptr<MmcRecordReader> m_reader;
  std::uint32_t m_total;
  MmcRecord m_record;
  FirmwareCheck m_check;  // kept across records: no new one per record
  SourceFault m_fault = SourceFault::None;
};

// The whole-file pass: every line checked, T in `size`, the record count in
// `records`. T = 0 is refused as "The file is empty!".
FirmwareCheck SizeMmcRecordText(std::string_view content);
FirmwareCheck SizeMmcRecordFile(const std::filesystem::path& path);

}  // namespace deza
