/*
 * Decodes ".xup" content, from a string or an opened file, into image bytes read pair by pair
 * through text-mode characters, then checks the image's chain of length-prefixed records. Decoding
 * stops at the first bad pair, an image past kXupMaxImage or a read error, each refusal carrying a
 * file offset. Only a fully decoded image reaches CheckXupRecords, which fills the records list
 * with each record's offset and length. XupRecordSource then walks that list and returns views
 * into the image bytes.
 */
#include "update/XupFile.h"

#include <cerrno>
#include <string>

#include "update/FileSource.h"
#include "update/HexDigits.h"

namespace deza {
namespace {

// The C runtime's text mode, which the card's files were written for:
// CR LF reads as LF and Ctrl-Z ends the content.
int NextTextChar(FileSource& source) {
  int c = source.Next();
  if (c == kCtrlZ) return FileSource::kEnd;
  // CR LF collapses to LF, which then goes through the pair check like any character: a line end
  // after the last pair is dropped as a single last character, one between pairs is refused.
  if (c == '\r' && source.Peek() == '\n') return source.Next();
  return c;
}

// A well-formed file is one run of pairs, so the file offset alone locates a
// fault; line numbers are not reported.
FirmwareCheck RefusePair(int first, int second, std::size_t offset) {
  const HexPairFault fault = LocateHexPairFault(first, second);
  const std::size_t at = offset + fault.index;
  return FirmwareCheck::Refuse(kTextFileFormatError,
                               DescribeByte(fault.byte) + " at offset " + std::to_string(at) +
                                   " is not an upper-case hex digit",
                               at);
}

FirmwareCheck Decode(FileSource& source, XupImage& image) {
  image.bytes.clear();
  image.records.clear();
  for (;;) {
    // The offset is taken before the pair's first character, so a refusal locates the pair in the
    // file.
    std::size_t offset = source.Offset();
    int first = NextTextChar(source);
    if (first == FileSource::kEnd) break;
    int second = NextTextChar(source);
    if (second == FileSource::kEnd) break;  // a single last character is ignored
    // Bytes above 0x7F are never digits in any ANSI code page.
    const char16_t pair[2] = {static_cast<char16_t>(first), static_cast<char16_t>(second)};
    uint8_t value = 0;
    if (!HexPairToByte(std::u16string_view(pair, 2), value)) return RefusePair(first, second, offset);
    // Checking before the push keeps the image at most 0x20000 bytes; the pair that would exceed
    // it is refused at its offset.
    if (image.bytes.size() == kXupMaxImage) {
      return FirmwareCheck::Refuse(kTextFileFormatError,
                                   "image larger than " + std::to_string(kXupMaxImage) + " bytes", offset);
    }
    image.bytes.push_back(value);
  }
  // A read error also ends the loop as kEnd; Failed() tells it from the true end.
  if (source.Failed()) {
    return FirmwareCheck::Unreadable(kTextReadFileError, "read error at offset " + std::to_string(source.Offset()),
                                 source.Offset());
  }
  if (image.bytes.empty()) return FirmwareCheck::Empty("no hex digit pairs: the image is empty");
  return CheckXupRecords(image.bytes, image.records);
}

}  // namespace

FirmwareCheck CheckXupRecords(std::span<const uint8_t> image, std::vector<XupRecord>& records) {
  records.clear();
  std::size_t position = 0;
  while (position < image.size()) {
    const std::string name = "record " + std::to_string(records.size() + 1) + " at image offset " +
                             std::to_string(position);
    std::size_t left = image.size() - position;
    // A single byte left cannot hold the two-byte length field.
    if (left < 2) {
      return FirmwareCheck::Refuse(kTextFileFormatError, name + ": its length field is cut off by the end of the image",
                                   position);
    }
    // Big-endian: bytes 0x00 0x10 give a body of 16 and a record of 18 bytes.
    std::size_t body = static_cast<std::size_t>(image[position]) * 256 + image[position + 1];
    if (body > kXupMaxBody) {
      return FirmwareCheck::Refuse(kTextFileFormatError,
                                   name + ": body of " + std::to_string(body) + " bytes, more than " +
                                       std::to_string(kXupMaxBody),
                                   position);
    }
    // Example: with 10 bytes left, a body of 9 needs 11 and is refused.
    if (body + 2 > left) {
      return FirmwareCheck::Refuse(kTextFileFormatError,
                                   name + ": needs " + std::to_string(body + 2) + " bytes, only " +
                                       std::to_string(left) + " left in the image",
                                   position);
    }
    // Each step advances by exactly one record, so the loop ends only when the records fill the
    // image exactly.
    records.push_back({position, body + 2});
    position += body + 2;
  }
  FirmwareCheck check;
  check.size = image.size();
  check.records = records.size();
  return check;
}

std::span<const std::uint8_t> XupRecordSource::Next() {
  // Past the last record every call stays empty.
  if (m_next == m_image.records.size()) return {};
  const XupRecord& record = m_image.records[m_next++];
  return {m_image.bytes.data() + record.offset, record.length};
}

FirmwareCheck DecodeXup(std::string_view content, XupImage& image) {
  FileSource source(content);
  return Decode(source, image);
}

FirmwareCheck ReadXupFile(const std::filesystem::path& path, XupImage& image) {
  FileHandle file = OpenForReading(path);
  // errno is read right after the failed open, so the text reports that failure's cause.
  if (!file) return FirmwareCheck::Unreadable(kTextReadFileError, OpenFailureText(path, errno));
  FileSource source(std::move(file));
  return Decode(source, image);
}

}  // namespace deza
