/*
 * Reads ".mmc" record text line by line and turns each line into a record: the ':' mark followed
 * by the bytes of its hex pairs. MmcLineReader splits the source into lines and stops at Ctrl-Z.
 * MmcRecordReader adds the empty-line rule and turns faults from ParseMmcLine into file-wide ones
 * with a line number and offset. SizeRecords runs a reader to the end to total each line's share.
 * MmcRecordSource hands out one record per call from another reader and maps its final check to a
 * SourceFault. Both passes read through the same classes, so they split and refuse lines alike.
 */
#include "update/MmcRecordFile.h"

#include <cerrno>

#include "update/HexDigits.h"

namespace deza {
namespace {

FirmwareCheck RefuseLine(std::string fault, std::size_t column) {
  return FirmwareCheck::Refuse(kTextFileFormatError, std::move(fault), column);
}

// Turns a 0-based position into a 1-based column text: position 0 reads "column 1".
std::string Column(std::size_t position) { return "column " + std::to_string(position + 1); }

}  // namespace

// A Ctrl-Z ends the content in both readings alike, so the sizing and the
// sending see the same lines.
int MmcLineReader::NextChar() {
  // Once a Ctrl-Z has been seen, m_ended keeps every later call at kEnd without reading the source
  // again.
  if (m_ended) return FileSource::kEnd;
  const int c = m_source.Next();
  if (c == kCtrlZ) m_ended = true;
  return m_ended ? FileSource::kEnd : c;
}

bool MmcLineReader::ReadLine(MmcLine& line) {
  line.text.clear();
  line.length = 0;
  // The offset is taken before the first character is read, so it locates the line's first
  // character for fault reports.
  line.offset = m_source.Offset();
  int c = NextChar();
  // Content that ends with a line end gives no extra empty line after it.
  if (c == FileSource::kEnd) return false;
  while (c != FileSource::kEnd && c != '\n') {
    // A lone CR not followed by LF stays in the line's text and counts in its length.
    if (c == '\r' && m_source.Peek() == '\n') {
      m_source.Next();
      break;
    }
    // One character beyond the limit is enough to refuse the line.
    if (line.text.size() <= kMmcMaxLine) line.text.push_back(static_cast<char>(c));
    ++line.length;
    c = NextChar();
  }
  // A read failure drops the partial line; the caller tells it from the end through Failed().
  if (m_source.Failed()) return false;
  line.number = ++m_lines;
  return true;
}

FirmwareCheck ParseMmcLine(std::string_view line, MmcRecord& record) {
  record.size = 0;
  if (line.empty()) return RefuseLine("empty line", 0);
  if (line.size() > kMmcMaxLine) return RefuseLine("line longer than 255 characters", kMmcMaxLine);
  if (line[0] != ':') return RefuseLine("line begins with " + DescribeByte(static_cast<unsigned char>(line[0])) + ", not ':'", 0);
  // At most 255 characters means ':' plus 127 pairs, so the mark and the pairs fill at most the
  // 128 bytes of record.bytes.
  record.bytes[record.size++] = kMmcRecordMark;
  for (std::size_t pos = 1; pos < line.size(); pos += 2) {
    // Example: ":ABC" has size 4; pos 1 decodes "AB", then pos 3 makes pos + 1 == 4 and is refused
    // at position 3, "column 4".
    if (pos + 1 == line.size()) return RefuseLine("odd number of hex digits", pos);
    const int first = static_cast<unsigned char>(line[pos]);
    const int second = static_cast<unsigned char>(line[pos + 1]);
    const char16_t pair[2] = {static_cast<char16_t>(first), static_cast<char16_t>(second)};
    uint8_t value = 0;
    if (!HexPairToByte(std::u16string_view(pair, 2), value)) {
      const HexPairFault fault = LocateHexPairFault(first, second);
      // fault.index, added to the pair's position, points the report at the offending character of
      // the pair.
      const std::size_t at = pos + fault.index;
      return RefuseLine(DescribeByte(fault.byte) + " at " + Column(at) + " is not an upper-case hex digit", at);
    }
    record.bytes[record.size++] = value;
  }
  // The returned size is the record's byte count, mark included; Next accepts the result through
  // check.ok.
  FirmwareCheck check;
  check.size = record.size;
  check.records = 1;
  return check;
}

std::unique_ptr<MmcRecordReader> MmcRecordReader::Open(const std::filesystem::path& path, FirmwareCheck& check) {
  FileHandle file = OpenForReading(path);
  if (!file) {
    // errno is read right after the failed open, so the text reports the cause of that failure.
    check = FirmwareCheck::Unreadable(kTextReadFileError, OpenFailureText(path, errno));
    return nullptr;
  }
  check = FirmwareCheck{};
  return std::make_unique<MmcRecordReader>(std::move(file));
}

bool MmcRecordReader::ReadLine(FirmwareCheck& check) {
  if (m_lines.ReadLine(m_line)) return true;
  // ReadLine gives false both at the end and on an error; only the error overwrites check, so at
  // the end it stays as Next reset it.
  if (m_lines.Failed()) {
    check = FirmwareCheck::Unreadable(kTextReadFileError, "read error at offset " + std::to_string(m_lines.Offset()),
                                  m_lines.Offset());
  }
  return false;
}

// Empty lines count as the end of the file only when nothing but empty lines
// follows them; the ESC must not be left with a gap in its image.
bool MmcRecordReader::SkipEmptyLines(FirmwareCheck& check) {
  if (m_line.length != 0) return true;
  // A copy is kept because the loop overwrites m_line, and the fault must name the line where the
  // gap began.
  const MmcLine firstEmpty = m_line;
  while (m_line.length == 0) {
    if (!ReadLine(check)) return false;
  }
  check = FirmwareCheck::Refuse(kTextFileFormatError,
                                "line " + std::to_string(firstEmpty.number) + ": empty line before the end of the file",
                                firstEmpty.offset, firstEmpty.number);
  return false;
}

bool MmcRecordReader::Next(MmcRecord& record, FirmwareCheck& check) {
  check = FirmwareCheck{};
  if (!ReadLine(check) || !SkipEmptyLines(check)) return false;
  check = ParseMmcLine(m_line.text, record);
  if (check.ok) return true;
  check.fault = "line " + std::to_string(m_line.number) + ": " + check.fault;
  check.line = m_line.number;
  check.offset += m_line.offset;
  return false;
}

std::span<const std::uint8_t> MmcRecordSource::Next() {
  if (m_reader->Next(m_record, m_check)) return m_record.view();
  // At a plain end m_check stays ok, so m_fault stays None.
  if (!m_check.ok) m_fault = m_check.unreadable ? SourceFault::Unreadable : SourceFault::Malformed;
  return {};
}

namespace {

FirmwareCheck SizeRecords(MmcRecordReader& reader) {
  MmcRecord record;
  FirmwareCheck check;
  std::size_t total = 0;
  std::size_t count = 0;
  while (reader.Next(record, check)) {
    // A well-formed line of 11 characters, ':' and 5 pairs, adds (11 + 1) / 2 = 6 bytes.
    total += MmcLineSize(reader.line().length);
    ++count;
  }
  if (!check.ok) return check;
  // Every counted line adds at least 1, so total is 0 only when no record line was found.
  if (total == 0) return FirmwareCheck::Empty("no record lines: the file is empty");
  check.size = total;
  check.records = count;
  return check;
}

}  // namespace

FirmwareCheck SizeMmcRecordText(std::string_view content) {
  MmcRecordReader reader(content);
  return SizeRecords(reader);
}

FirmwareCheck SizeMmcRecordFile(const std::filesystem::path& path) {
  FirmwareCheck check;
  std::unique_ptr<MmcRecordReader> reader = MmcRecordReader::Open(path, check);
  if (!reader) return check;
  return SizeRecords(*reader);
}

}  // namespace deza
