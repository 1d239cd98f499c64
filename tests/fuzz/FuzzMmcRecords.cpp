// The ESC's ".mmc" record text: the sizing pass and the transfer's reader
// must agree on every input, because the update trusts the first to size the
// second: the same records, the same total T, the same fault at the same line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/FuzzCheck.h"
#include "update/MmcRecordFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const deza::FirmwareCheck sized = deza::SizeMmcRecordText(content);

  deza::MmcRecordReader reader(content);
  deza::MmcRecord record;
  deza::FirmwareCheck check;
  std::size_t total = 0;
  std::size_t records = 0;
  while (reader.Next(record, check)) {
    FUZZ_CHECK(record.size >= 1 && record.size <= deza::kMmcMaxRecord);
    FUZZ_CHECK(record.bytes[0] == deza::kMmcRecordMark);
    FUZZ_CHECK(record.size == deza::MmcLineSize(reader.line().length));
    total += record.size;
    ++records;
  }
  if (sized.ok) {
    FUZZ_CHECK(check.ok);
    FUZZ_CHECK(sized.size == total && sized.records == records && total > 0);
  } else if (sized.message == deza::kTextFileEmpty) {
    FUZZ_CHECK(check.ok && records == 0);
  } else {
    FUZZ_CHECK(!check.ok);
    FUZZ_CHECK(check.message == sized.message && check.line == sized.line && check.offset == sized.offset);
  }
  return 0;
}
