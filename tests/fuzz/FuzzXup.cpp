// The Program Card's ".xup" reader on arbitrary file content: it never reads
// or writes outside its input and image, and an accepted image is a chain of
// records that fills it exactly, each small enough for one write.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/FuzzCheck.h"
#include "update/XupFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  deza::XupImage image;
  const deza::FirmwareCheck check =
      deza::DecodeXup(std::string_view(reinterpret_cast<const char*>(data), size), image);
  FUZZ_CHECK(image.bytes.size() <= deza::kXupMaxImage);
  if (!check.ok) {
    FUZZ_CHECK(!check.message.empty());
    return 0;
  }
  FUZZ_CHECK(check.size == image.bytes.size() && check.records == image.records.size());
  std::size_t position = 0;
  for (const deza::XupRecord& record : image.records) {
    FUZZ_CHECK(record.offset == position);
    FUZZ_CHECK(record.length >= 2 && record.length <= deza::kXupMaxBody + 2);
    const std::size_t body = std::size_t{image.bytes[position]} * 256 + image.bytes[position + 1];
    FUZZ_CHECK(body + 2 == record.length);
    position += record.length;
  }
  FUZZ_CHECK(position == image.bytes.size());
  return 0;
}
