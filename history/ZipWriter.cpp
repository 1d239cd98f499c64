/*
 * Builds a zip archive in memory. Add appends each member's local header and content to m_body at
 * once and records its name, CRC, size and offset. Finish copies the body and appends one central
 * directory entry per recorded member, then the end record that points back at them. Finish leaves
 * the writer unchanged, so more Add calls can follow it.
 */
#include "history/ZipWriter.h"

#include <array>

namespace deza {

namespace {

constexpr std::uint16_t kVersion = 20;         // 2.0: stored members
constexpr std::uint16_t kUtf8Names = 1 << 11;  // names are UTF-8
// 1980-01-01 00:00, the earliest time the format can hold: a bundle's
// members carry their dates in their content.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

// The table-driven CRC-32 that zip uses: entry n is n run through eight steps of the reflected
// polynomial, so Crc32 can take a whole byte per lookup.
std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// Zip fields are little-endian, low byte first.
void Put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

std::uint32_t Crc32(std::string_view data) {
  // Built once, on the first call; a function-local static is initialised only once even with
  // several threads.
  static const std::array<std::uint32_t, 256> kTable = MakeCrcTable();
  // The register starts as all ones and is inverted at the end, as the zip CRC requires; empty
  // content gives 0.
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) c = kTable[(c ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void CZipWriter::Add(const std::string& name, std::string_view content) {
  // The offset is the body's size before this member's header, which is where its local header
  // begins and what the central directory entry later points to.
  Member member{name, Crc32(content), static_cast<std::uint32_t>(content.size()),
                static_cast<std::uint32_t>(m_body.size())};
  Put32(m_body, 0x04034b50);
  Put16(m_body, kVersion);
  Put16(m_body, kUtf8Names);
  Put16(m_body, 0);  // stored
  Put16(m_body, kDosTime);
  Put16(m_body, kDosDate);
  Put32(m_body, member.crc);
  // The compressed and uncompressed sizes are equal because members are stored.
  Put32(m_body, member.size);
  Put32(m_body, member.size);
  Put16(m_body, static_cast<std::uint16_t>(name.size()));
  Put16(m_body, 0);
  m_body += name;
  m_body.append(content);
  m_members.push_back(std::move(member));
}

std::string CZipWriter::Finish() const {
  std::string out = m_body;
  const auto directoryStart = static_cast<std::uint32_t>(out.size());
  for (const Member& member : m_members) {
    Put32(out, 0x02014b50);
    Put16(out, kVersion);
    Put16(out, kVersion);
    Put16(out, kUtf8Names);
    Put16(out, 0);
    Put16(out, kDosTime);
    Put16(out, kDosDate);
    Put32(out, member.crc);
    Put32(out, member.size);
    Put32(out, member.size);
    Put16(out, static_cast<std::uint16_t>(member.name.size()));
    Put16(out, 0);  // extra
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, 0);  // external attributes
    Put32(out, member.offset);
    out += member.name;
  }
  const auto directorySize = static_cast<std::uint32_t>(out.size()) - directoryStart;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint16_t>(m_members.size()));
  Put16(out, static_cast<std::uint16_t>(m_members.size()));
  Put32(out, directorySize);
  Put32(out, directoryStart);
  Put16(out, 0);
  return out;
}

}  // namespace deza
