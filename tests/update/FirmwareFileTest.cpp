// The firmware file readers, on content in memory and on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link/Text.h"
#include "tests/support/TestSupport.h"
#include "update/HexDigits.h"
#include "update/MmcBlockFile.h"
#include "update/MmcRecordFile.h"
#include "update/XupFile.h"

namespace deza {
namespace {

using Bytes = std::vector<uint8_t>;

// The system's own texts, written out here so that a typo in the code's
// constants fails.
const std::u16string kFormat = u"Update Error: Update file format error!";
// Also the answer when no digit pair or record is left, for example for a single character or
// content that starts with Ctrl-Z.
const std::u16string kEmpty = u"The file is empty!";
const std::u16string kReadError = u"Read File Error!";
const std::u16string kInvalid = u"Invalid upgrade file!";
const std::u16string kOpenFailed = u"Failed to open the firmware file!";

// Two upper-case digits per byte with no separator, for example {0x0A, 0xFF} gives "0AFF".
std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0x0F];
  }
  return text;
}

// A .xup record: N big-endian, then N body bytes.
Bytes XupRecordOf(std::size_t body, uint8_t fill = 0x5A) {
  // The length goes in two bytes, high byte first: a body of 8 gives 00 08 and then 8 fill bytes,
  // 10 bytes in all.
  Bytes record = {static_cast<uint8_t>(body >> 8), static_cast<uint8_t>(body & 0xFF)};
  record.insert(record.end(), body, fill);
  return record;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Joins the user's message and the fault text for the failure output of the checks below.
std::string Printable(const FirmwareCheck& check) {
  return ToUtf8(check.message) + " / " + check.fault;
}

// ---------------------------------------------------------------- hex digits

TEST(HexDigits, AcceptsExactlyTheUpperCaseDigitsAndLeavesOutAloneOnRefusal) {
  // Every UTF-16 code unit from 0 to 0xFFFF is tried; a digit's value must equal its position in
  // this string.
  const std::u16string accepted = u"0123456789ABCDEF";
  for (uint32_t c = 0; c <= 0xFFFF; ++c) {
    // Preset to 0xEE so that any write on refusal shows up.
    uint8_t out = 0xEE;
    const bool ok = HexDigitValue(static_cast<char16_t>(c), out);
    const auto pos = accepted.find(static_cast<char16_t>(c));
    if (pos == std::u16string::npos) {
      ASSERT_FALSE(ok) << "character " << c;
      ASSERT_EQ(out, 0xEE) << "character " << c;
    } else {
      ASSERT_TRUE(ok) << "character " << c;
      ASSERT_EQ(out, pos) << "character " << c;
    }
  }
}

TEST(HexDigits, PairToByte) {
  struct Case {
    std::u16string text;
    bool ok;
    uint8_t value;
  };
  // Only exactly two upper-case digits make a byte; lower case, one or three characters, blanks
  // and line ends are refused.
  const Case cases[] = {
      {u"0A", true, 0x0A}, {u"FF", true, 0xFF}, {u"00", true, 0x00}, {u"7C", true, 0x7C},
      {u"0a", false, 0},   {u"fF", false, 0},   {u"G0", false, 0},   {u"A", false, 0},
      {u"ABC", false, 0},  {u"", false, 0},     {u" A", false, 0},   {u"A\n", false, 0},
  };
  for (const Case& c : cases) {
    uint8_t out = 0;
    EXPECT_EQ(HexPairToByte(c.text, out), c.ok) << ToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(out, c.value) << ToUtf8(c.text);
    }
  }
}

// ---------------------------------------------------------------------- .xup

TEST(XupFile, AcceptedContent) {
  // The record lengths include the two-byte header, so bodies of 8 and 18 give records of 10 and
  // 20.
  const Bytes ten_twenty = Concat({XupRecordOf(8, 0x11), XupRecordOf(18, 0x22)});
  // 514 records of 255 bytes and one of 2 fill the image to the last byte.
  Bytes largest;
  for (int i = 0; i < 514; ++i) largest = Concat({largest, XupRecordOf(253)});
  largest = Concat({largest, XupRecordOf(0)});
  // 514 times 255 plus 2 is 131072, the limit the refusal text names.
  ASSERT_EQ(largest.size(), kXupMaxImage);

  struct Case {
    const char* name;
    std::string content;
    Bytes image;
    std::size_t records;
    std::vector<std::size_t> recordLengths;
  };
  // A trailing line end or a single last character is ignored, and a Ctrl-Z ends the content even
  // before text that is not hex.
  const Case cases[] = {
      {"one record N=1", "0001AB", {0x00, 0x01, 0xAB}, 1, {3}},
      {"even digits and CR LF", "0001AB\r\n", {0x00, 0x01, 0xAB}, 1, {3}},
      {"even digits and LF", "0001AB\n", {0x00, 0x01, 0xAB}, 1, {3}},
      {"single last character ignored", "0001ABC", {0x00, 0x01, 0xAB}, 1, {3}},
      {"Ctrl-Z ends the content", "0001AB\x1Azz\r\nnot hex", {0x00, 0x01, 0xAB}, 1, {3}},
      {"records of 10 and 20 bytes", Hex(ten_twenty), ten_twenty, 2, {10, 20}},
      {"largest image", Hex(largest) + "\r\n", largest, 515, {}},
  };
  // The largest case has no lengths listed, so only its bytes and record count are checked.
  for (const Case& c : cases) {
    XupImage image;
    FirmwareCheck check = DecodeXup(c.content, image);
    ASSERT_TRUE(check.ok) << c.name << ": " << Printable(check);
    EXPECT_EQ(image.bytes, c.image) << c.name;
    EXPECT_EQ(check.size, c.image.size()) << c.name;
    EXPECT_EQ(check.records, c.records) << c.name;
    EXPECT_EQ(image.records.size(), c.records) << c.name;
    if (c.recordLengths.empty()) continue;
    std::vector<std::size_t> lengths;
    // Each record must start where the one before it ended, with the first at offset 0.
    std::size_t expectedOffset = 0;
    for (const XupRecord& r : image.records) {
      EXPECT_EQ(r.offset, expectedOffset) << c.name;
      expectedOffset += r.length;
      lengths.push_back(r.length);
    }
    EXPECT_EQ(lengths, c.recordLengths) << c.name;
  }
}

TEST(XupFile, RefusedContent) {
  struct Case {
    const char* name;
    std::string content;
    std::u16string message;
    std::size_t offset;
    std::string fault;  // a part of the fault text
  };
  // 131073 records of N = 0, one byte more than the largest image.
  const std::string tooLarge = std::string(2 * (kXupMaxImage + 1), '0');
  // Character faults give the offset of the character, for example 4 for the 'a' in "0001ab";
  // record faults give the byte offset of the record that does not fit, for example 10 after a
  // first record of 10 bytes.
  const Case cases[] = {
      {"lower case", "0001ab", kFormat, 4, "'a'"},
      {"lower case in first digit", "0001aB", kFormat, 4, "'a'"},
      {"odd digits and CR LF", "0001A\r\n", kFormat, 5, "line end"},
      {"line break between pairs", "0001\r\nAB", kFormat, 4, "line end"},
      {"blank", "00 1AB", kFormat, 2, "blank"},
      {"NUL", std::string("00\0" "1AB", 6), kFormat, 2, "NUL"},
      {"byte above 0x7F", "00\xC1" "1AB", kFormat, 2, "0xC1"},
      {"empty file", "", kEmpty, kNoOffset, ""},
      {"one character", "A", kEmpty, kNoOffset, ""},
      {"only a line end", "\r\n", kEmpty, kNoOffset, ""},
      {"Ctrl-Z first", "\x1A" "0001AB", kEmpty, kNoOffset, ""},
      {"last record past the end", "000A0102", kFormat, 0, "record 1"},
      {"one byte left after a record", Hex(Concat({XupRecordOf(8), {0x00}})), kFormat, 10, "record 2"},
      {"records not filling the image", Hex(Concat({XupRecordOf(8), XupRecordOf(5)})).substr(0, 32), kFormat, 10,
       "record 2"},
      {"N = 254", Hex(XupRecordOf(254)), kFormat, 0, "254"},
      {"image larger than 131072 bytes", tooLarge, kFormat, 2 * kXupMaxImage, "image larger than 131072 bytes"},
  };
  for (const Case& c : cases) {
    XupImage image;
    FirmwareCheck check = DecodeXup(c.content, image);
    EXPECT_FALSE(check.ok) << c.name;
    EXPECT_EQ(check.message, c.message) << c.name << ": " << Printable(check);
    EXPECT_EQ(check.offset, c.offset) << c.name << ": " << check.fault;
    EXPECT_NE(check.fault.find(c.fault), std::string::npos) << c.name << ": " << check.fault;
    // Even refused content never grows the image past the limit.
    EXPECT_LE(image.bytes.size(), kXupMaxImage) << c.name;
  }
}

TEST(XupFile, FileReadsLikeMemoryAndOpenFailuresAreReadErrors) {
  test::TempDir dir;
  const std::string content = Hex(Concat({XupRecordOf(8), XupRecordOf(18)})) + "\r\n";
  test::WriteFile(dir / "good.xup", content);
  XupImage fromFile;
  XupImage fromMemory;
  FirmwareCheck check = ReadXupFile(dir / "good.xup", fromFile);
  ASSERT_TRUE(check.ok) << Printable(check);
  ASSERT_TRUE(DecodeXup(content, fromMemory).ok);
  EXPECT_EQ(fromFile.bytes, fromMemory.bytes);
  EXPECT_EQ(check.records, 2u);

  // A missing file and a folder are both reported as read errors.
  for (const auto& path : {dir / "missing.xup", dir.path()}) {
    XupImage image;
    check = ReadXupFile(path, image);
    EXPECT_FALSE(check.ok) << path;
    EXPECT_EQ(check.message, kReadError) << path << ": " << check.fault;
  }
}

// ---------------------------------------------------------- .mmc record text

std::vector<Bytes> ReadAllRecords(MmcRecordReader& reader, FirmwareCheck& check) {
  // The loop ends when Next returns false, at the end or at a fault; the caller tells the two
  // apart by check.
  std::vector<Bytes> records;
  MmcRecord record;
  while (reader.Next(record, check)) records.emplace_back(record.view().begin(), record.view().end());
  return records;
}

TEST(MmcRecordText, AcceptedContent) {
  // 255 characters: the colon and 127 digit pairs, a record of 128 bytes.
  const std::string line255 = ":" + std::string(254, 'F');
  const Bytes record128 = Concat({{0x3A}, Bytes(127, 0xFF)});
  struct Case {
    const char* name;
    std::string content;
    std::vector<Bytes> records;
  };
  // Each record keeps its leading colon as the byte 0x3A, followed by the decoded pairs.
  const std::vector<Bytes> two = {{0x3A, 0x0A, 0x1B}, {0x3A, 0xFF}};
  // Extra line ends are accepted only after the last record, and a Ctrl-Z ends the content even in
  // the middle of a line.
  const Case cases[] = {
      {"colon alone", ":", {{0x3A}}},
      {"colon alone with line end", ":\r\n", {{0x3A}}},
      {"one record", ":0A1B", {{0x3A, 0x0A, 0x1B}}},
      {"LF line ends", ":0A1B\n:FF\n", two},
      {"CR LF line ends", ":0A1B\r\n:FF\r\n", two},
      {"last line without line end", ":0A1B\r\n:FF", two},
      {"one extra line end", ":0A1B\r\n:FF\r\n\r\n", two},
      {"several extra line ends", ":0A1B\n:FF\n\n\r\n\n", two},
      {"CR LF then Ctrl-Z", ":0A1B\r\n:FF\r\n\x1A", two},
      {"Ctrl-Z ends the content", ":0A1B\r\n:FF\x1A\r\n:zz\r\n\n\n", two},
      {"Ctrl-Z at the start of a line", ":0A1B\r\n:FF\r\n\x1A:00\r\n", two},
      {"255 characters", line255 + "\r\n", {record128}},
  };
  for (const Case& c : cases) {
    std::size_t total = 0;
    // The expected size is the sum of all record bytes, colons included.
    for (const Bytes& r : c.records) total += r.size();

    FirmwareCheck sized = SizeMmcRecordText(c.content);
    ASSERT_TRUE(sized.ok) << c.name << ": " << Printable(sized);
    EXPECT_EQ(sized.size, total) << c.name;
    EXPECT_EQ(sized.records, c.records.size()) << c.name;

    MmcRecordReader reader(c.content);
    FirmwareCheck check;
    EXPECT_EQ(ReadAllRecords(reader, check), c.records) << c.name;
    EXPECT_TRUE(check.ok) << c.name << ": " << Printable(check);
  }
}

TEST(MmcRecordText, RefusedContent) {
  struct Case {
    const char* name;
    std::string content;
    std::u16string message;
    std::size_t line;
    std::size_t offset;
    std::string fault;
  };
  // Lines count from 1, with 0 when there are no lines; offsets count characters from the start of
  // the content, so ":0A\r\n" puts an empty second line at 5.
  const Case cases[] = {
      {"no lines", "", kEmpty, 0, kNoOffset, ""},
      {"only empty lines", "\r\n\n\r\n", kEmpty, 0, kNoOffset, ""},
      {"Ctrl-Z first", "\x1A:0A\r\n", kEmpty, 0, kNoOffset, ""},
      {"empty line between records", ":0A\r\n\r\n:0B\r\n", kFormat, 2, 5, "empty line"},
      {"empty first line", "\n:0B\n", kFormat, 1, 0, "empty line"},
      {"lower case", ":0A\n:0b\n", kFormat, 2, 6, "'b'"},
      {"blank", ":0A\n:0 1A\n", kFormat, 2, 6, "blank"},
      {"trailing CR without LF", ":0A\r", kFormat, 1, 3, "odd number"},
      {"odd digit count", ":0A1\n", kFormat, 1, 3, "odd number"},
      {"no colon", "0A1B\n", kFormat, 1, 0, "'0'"},
      {"256 characters", ":" + std::string(255, 'F') + "\n", kFormat, 1, 255, "line longer than 255 characters"},
      {"very long line", ":0A\n:" + std::string(100000, '0'), kFormat, 2, 4 + 255,
       "line longer than 255 characters"},
  };
  for (const Case& c : cases) {
    FirmwareCheck check = SizeMmcRecordText(c.content);
    EXPECT_FALSE(check.ok) << c.name;
    EXPECT_EQ(check.message, c.message) << c.name << ": " << Printable(check);
    EXPECT_EQ(check.line, c.line) << c.name << ": " << check.fault;
    EXPECT_EQ(check.offset, c.offset) << c.name << ": " << check.fault;
    EXPECT_NE(check.fault.find(c.fault), std::string::npos) << c.name << ": " << check.fault;
  }
}

// The reader hands out the good records that come before a bad line, and only then reports the
// fault with that line's number.
TEST(MmcRecordText, TransferReadingYieldsTheRecordsBeforeAFault) {
  MmcRecordReader reader(std::string_view(":0A\r\n:0B\r\n:0c\r\n:0D\r\n"));
  FirmwareCheck check;
  const std::vector<Bytes> expected = {{0x3A, 0x0A}, {0x3A, 0x0B}};
  EXPECT_EQ(ReadAllRecords(reader, check), expected);
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.message, kFormat);
  EXPECT_EQ(check.line, 3u);
}

// A line that is too long leaves the record empty, while a 255-character line fills it exactly to
// kMmcMaxRecord.
TEST(MmcRecordText, ParseLineNeverFillsMoreThanTheRecord) {
  MmcRecord record;
  EXPECT_FALSE(ParseMmcLine(":" + std::string(300, 'F'), record).ok);
  EXPECT_EQ(record.size, 0u);
  FirmwareCheck check = ParseMmcLine(":" + std::string(254, 'F'), record);
  ASSERT_TRUE(check.ok) << Printable(check);
  EXPECT_EQ(record.size, kMmcMaxRecord);
}

TEST(MmcRecordText, FileReadsLikeMemoryAndOpenFailuresAreReadErrors) {
  test::TempDir dir;
  const std::string content = ":0A1B\r\n:FF\r\n\x1A";
  test::WriteFile(dir / "good.mmc", content);
  FirmwareCheck check = SizeMmcRecordFile(dir / "good.mmc");
  ASSERT_TRUE(check.ok) << Printable(check);
  // The colon and two bytes, then the colon and one byte: 5 bytes in 2 records.
  EXPECT_EQ(check.size, 5u);
  EXPECT_EQ(check.records, 2u);

  FirmwareCheck opened;
  std::unique_ptr<MmcRecordReader> reader = MmcRecordReader::Open(dir / "good.mmc", opened);
  ASSERT_NE(reader, nullptr) << Printable(opened);
  MmcRecordReader fromMemory(content);
  FirmwareCheck a;
  FirmwareCheck b;
  EXPECT_EQ(ReadAllRecords(*reader, a), ReadAllRecords(fromMemory, b));
  EXPECT_TRUE(a.ok);

  for (const auto& path : {dir / "missing.mmc", dir.path()}) {
    check = SizeMmcRecordFile(path);
    EXPECT_FALSE(check.ok) << path;
    EXPECT_EQ(check.message, kReadError) << path << ": " << check.fault;
  }
}

// -------------------------------------------------------- .mmc 24-byte blocks

TEST(MmcBlocks, LengthRule) {
  struct Case {
    uint64_t length;
    bool ok;
    std::size_t blocks;
  };
  // The length must be a non-zero multiple of 24; 48 gives 2 blocks, and 0, 23, 25 and 47 are
  // refused.
  for (const Case& c : {Case{0, false, 0}, Case{25, false, 0}, Case{47, false, 0}, Case{23, false, 0},
                        Case{24, true, 1}, Case{48, true, 2}, Case{240, true, 10}}) {
    FirmwareCheck check = CheckMmcBlocks(Bytes(c.length, 0x00));
    EXPECT_EQ(check.ok, c.ok) << c.length;
    if (c.ok) {
      EXPECT_EQ(check.size, c.length);
      EXPECT_EQ(check.records, c.blocks);
    } else {
      EXPECT_EQ(check.message, kInvalid) << c.length;
    }
  }
}

TEST(MmcBlocks, FileIsReadBlockByBlockUntouched) {
  test::TempDir dir;
  // CR, LF, Ctrl-Z and NUL bytes, which the text readers would treat specially, must come back
  // unchanged from a block file.
  Bytes content = {0x0D, 0x0A, 0x1A, 0x00, 0x0D, 0x0D, 0x0A, 0x0A};
  content.resize(48, 0x1A);
  // A NUL in the second block as well.
  content[30] = 0x00;
  test::WriteFile(dir / "blocks.mmc", std::string(content.begin(), content.end()));

  MmcBlockFile file;
  FirmwareCheck check = file.Open(dir / "blocks.mmc");
  ASSERT_TRUE(check.ok) << Printable(check);
  EXPECT_EQ(file.length(), 48u);
  Bytes read;
  MmcBlock block;
  std::size_t got = 0;
  // ReadBlock returns 0 at the end; every block of this 48-byte file is full.
  while ((got = file.ReadBlock(block)) > 0) {
    EXPECT_EQ(got, kMmcBlockSize);
    read.insert(read.end(), block.begin(), block.begin() + got);
  }
  EXPECT_FALSE(file.Failed());
  EXPECT_EQ(read, content);
}

TEST(MmcBlocks, FileRefusals) {
  test::TempDir dir;
  test::WriteFile(dir / "short.mmc", std::string(25, 'x'));
  test::WriteFile(dir / "empty.mmc", "");
  struct Case {
    std::filesystem::path path;
    std::u16string message;
  };
  // A bad length is refused as invalid, while a missing file or a folder fails to open; in every
  // case the file is left closed.
  for (const Case& c : {Case{dir / "short.mmc", kInvalid}, Case{dir / "empty.mmc", kInvalid},
                        Case{dir / "missing.mmc", kOpenFailed}, Case{dir.path(), kOpenFailed}}) {
    MmcBlockFile file;
    FirmwareCheck check = file.Open(c.path);
    EXPECT_FALSE(check.ok) << c.path;
    EXPECT_EQ(check.message, c.message) << c.path << ": " << check.fault;
    EXPECT_FALSE(file.IsOpen()) << c.path;
  }
}

// ------------------------------------------------- shipped samples, fixtures

enum class Kind { Xup, RecordText, Blocks };

// The decoded image is thrown away, since only the check is compared.
FirmwareCheck CheckFile(Kind kind, const std::filesystem::path& path) {
  XupImage image;
  switch (kind) {
    case Kind::Xup: return ReadXupFile(path, image);
    case Kind::RecordText: return SizeMmcRecordFile(path);
    case Kind::Blocks: return CheckMmcBlockFile(path);
  }
  return {};
}

TEST(SampleFirmware, EveryShippedImageIsAcceptedBySmallEnoughForTheDemo) {
  const std::filesystem::path folder = test::SourceDir() / "data" / "firmware";
  // Each line of formats.txt that is neither empty nor starts with '#' names a file and its kind,
  // which must be one of these three.
  const std::map<std::string, Kind> kinds = {
      {"xup", Kind::Xup}, {"record-text", Kind::RecordText}, {"blocks", Kind::Blocks}};
  std::ifstream manifest(folder / "formats.txt");
  ASSERT_TRUE(manifest) << folder;
  std::map<std::string, Kind> listed;
  std::string line;
  while (std::getline(manifest, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    std::string kind;
    fields >> name >> kind;
    ASSERT_EQ(kinds.count(kind), 1u) << line;
    listed[name] = kinds.at(kind);
  }
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    // Only .xup and .mmc files are checked; each must be listed, be accepted, and hold 1024 to
    // 4096 bytes.
    if (ext != ".xup" && ext != ".mmc") continue;
    ++files;
    const std::string name = entry.path().filename().string();
    ASSERT_EQ(listed.count(name), 1u) << name << " is not in formats.txt";
    FirmwareCheck check = CheckFile(listed.at(name), entry.path());
    EXPECT_TRUE(check.ok) << name << ": " << Printable(check);
    EXPECT_GE(check.size, 1024u) << name;
    EXPECT_LE(check.size, 4096u) << name;
  }
  // Since every file found is listed, equal counts mean every listed name has a file.
  EXPECT_EQ(files, listed.size());
}

TEST(SampleFirmware, DamagedFixturesAreRefused) {
  const std::filesystem::path folder = test::SourceDir() / "tests" / "update" / "fixtures";
  struct Case {
    const char* file;
    Kind kind;
    std::u16string message;
  };
  const Case cases[] = {
      {"empty.xup", Kind::Xup, kEmpty},
      {"lowercase.xup", Kind::Xup, kFormat},
      {"odd-digits.xup", Kind::Xup, kFormat},
      {"record-past-end.xup", Kind::Xup, kFormat},
      {"body-too-long.xup", Kind::Xup, kFormat},
      {"empty.mmc", Kind::RecordText, kEmpty},
      {"no-colon.mmc", Kind::RecordText, kFormat},
      {"lowercase.mmc", Kind::RecordText, kFormat},
      {"empty-line-between.mmc", Kind::RecordText, kFormat},
      {"long-line.mmc", Kind::RecordText, kFormat},
      {"blocks-25.mmc", Kind::Blocks, kInvalid},
  };
  for (const Case& c : cases) {
    // A missing fixture stops the test rather than passing as a refusal.
    ASSERT_TRUE(std::filesystem::exists(folder / c.file)) << c.file;
    FirmwareCheck check = CheckFile(c.kind, folder / c.file);
    EXPECT_FALSE(check.ok) << c.file;
    // Only the user's message is compared here; the offsets are left to the content tests above.
    EXPECT_EQ(check.message, c.message) << c.file << ": " << check.fault;
  }
}

}  // namespace
}  // namespace deza
