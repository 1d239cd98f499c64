// The Program Card's ".xup" firmware file: the image as upper-case hex digit
// pairs, read in text mode, and the chain of length-prefixed records that the
// image consists of. The whole file is decoded and its record chain checked
// before anything is sent, so a damaged file never reaches the card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "update/FirmwareCheck.h"
#include "update/RecordSource.h"

namespace deza {

inline constexpr std::size_t kXupMaxImage = 0x20000;  // bytes the card's image holds
// A record (2 length bytes + body) must fit the 8-bit byte count of the
// serial primitives.
inline constexpr std::size_t kXupMaxBody = 253;

struct XupRecord {
  std::size_t offset = 0;  // in the image
  std::size_t length = 0;  // N + 2: the bytes sent, length field included
};

struct XupImage {
  std::vector<uint8_t> bytes;
  std::vector<XupRecord> records;
};

// Decodes file content as stored on disk (CR LF and Ctrl-Z are handled here).
// On success `check.size` is the image length and `check.records` the number
// of records; on refusal `image` holds what was decoded up to the fault.
FirmwareCheck DecodeXup(std::string_view content, XupImage& image);
FirmwareCheck ReadXupFile(const std::filesystem::path& path, XupImage& image);

// The record chain alone: N big-endian, N <= kXupMaxBody, every record inside
// the image and the records filling it exactly.
FirmwareCheck CheckXupRecords(std::span<const uint8_t> image, std::vector<XupRecord>& records);

// A checked image's records in image order, each a view into the image,
// which must outlive the source. The image is whole in memory, so no fault
// can stop the records.
class XupRecordSource final : public IRecordSource {
 public:
  explicit XupRecordSource(const XupImage& image) : m_image(image) {}

  std::uint32_t Total() const override { return static_cast<std::uint32_t>(m_image.bytes.size()); }
  std::span<const std::uint8_t> Next() override;
  SourceFault Fault() const override { return SourceFault::None; }

 private:
  const XupImage& m_image;
  std::size_t m_next = 0;
};

}  // namespace deza
