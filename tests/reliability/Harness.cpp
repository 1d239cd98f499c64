/*
 * Builds firmware files whose records are known byte for byte, points a port path at whichever
 * device a test wants, and checks what a device received and acknowledged against a file's
 * records. Each builder fills both the file text the updater reads and the list of records that
 * text should put on the wire, so a test can compare the wire with the file. CheckRecordWire walks
 * the received bytes record by record, allowing resends and a cut-short tail.
 * CheckAcknowledgedPrefix compares the acknowledged records in order, and Hex renders the bytes
 * shown in both checks' messages.
 */
#include "tests/reliability/Harness.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace deza::test {

namespace {

// Writes two uppercase hex digits with no separator; the three-character buffer holds both digits
// and the terminator, so 0x0A appends "0A".
void AppendHex(std::string& text, std::uint8_t b) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", b);
  text += hex;
}

}  // namespace

// Each record is a big-endian two-byte length followed by that many body bytes. The file text is
// every record's hex run together on one line, closed by CRLF; a body of 8 in record 0 starts 00
// 08 00 3B 76.
Firmware CardFirmware(const std::string& name, const std::vector<int>& bodies) {
  Firmware fw{name, {}, {}};
  for (std::size_t r = 0; r < bodies.size(); ++r) {
    const int n = bodies[r];
    Bytes record = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)};
    // Body byte i of record r is 0x11*r + 0x3B*i modulo 256, so neighbouring records differ and a
    // shifted or mixed-up byte shows.
    for (int i = 0; i < n; ++i) record.push_back(static_cast<std::uint8_t>(0x11 * r + 0x3B * i));
    for (auto b : record) AppendHex(fw.content, b);
    fw.records.push_back(record);
  }
  fw.content += "\r\n";
  return fw;
}

Firmware EscRecordFirmware(const std::string& name, const std::vector<int>& dataBytes) {
  Firmware fw{name, {}, {}};
  for (std::size_t r = 0; r < dataBytes.size(); ++r) {
    const int n = dataBytes[r];
    // The body is count, address high, address low and type 0x00, so record r sits at address
    // r*16; with n=2 and r=0 it is 02 00 00 00 3A 51.
    Bytes body = {static_cast<std::uint8_t>(n), 0x00, static_cast<std::uint8_t>(r * 0x10), 0x00};
    for (int i = 0; i < n; ++i) body.push_back(static_cast<std::uint8_t>(0x3A + 0x29 * r + 0x17 * i));
    std::uint8_t sum = 0;
    for (auto b : body) sum = static_cast<std::uint8_t>(sum + b);
    // The two's-complement checksum makes the body sum to zero modulo 256. In the example above,
    // 02+3A+51 = 8D, so the checksum is 73.
    body.push_back(static_cast<std::uint8_t>(-sum));
    // On the wire the record starts with the raw colon byte 0x3A followed by the binary body,
    // while the file holds the colon and the body as hex text.
    Bytes record = {0x3A};
    record.insert(record.end(), body.begin(), body.end());
    fw.content += ":";
    for (auto b : body) AppendHex(fw.content, b);
    fw.content += "\n";
    fw.records.push_back(record);
  }
  return fw;
}

Firmware EscBlockFirmware(const std::string& name, int blocks) {
  Firmware fw{name, {}, {}};
  static constexpr std::uint8_t kAwkward[] = {0x0D, 0x0A, 0x1A, 0x00, 0x11, 0x13, 0x3A, 0xD5, 0xD7, 0xFF};
  for (int k = 0; k < blocks; ++k) {
    Bytes block(24);
    for (int i = 0; i < 24; ++i) {
      // Position 0 is 0x00, and positions 3, 6, …, 21 take kAwkward[(k+i)%10]: block 0 gets 0x00
      // at position 3 and 0x3A at position 6. The other positions are k*24+i*7 modulo 256.
      block[i] = i == 0 ? 0x00 : (i % 3 == 0 ? kAwkward[(k + i) % 10] : static_cast<std::uint8_t>(k * 24 + i * 7));
    }
    // The file is raw binary with no framing, and each 24-byte block is also one record.
    fw.content.append(block.begin(), block.end());
    fw.records.push_back(block);
  }
  return fw;
}

// A new link beside the old one, renamed over it: an opener sees either the
// old device or the new one, never no path at all.
void PortLink::PointAt(const std::string& target) {
  const std::filesystem::path fresh = m_link.string() + ".new";
  std::error_code ignored;
  // A leftover link from an interrupted call is removed first, because create_symlink fails on an
  // existing path.
  std::filesystem::remove(fresh, ignored);
  std::filesystem::create_symlink(target, fresh);
  std::filesystem::rename(fresh, m_link);
}

namespace {

// These are the bytes the updater sends before the records; CheckRecordWire skips any leading run
// of them.
bool IsCommandByte(std::uint8_t b) {
  return b == 0xD4 || b == 0xD5 || b == 0xD6 || b == 0xD7 || b == 0x39 || b == 0x31;
}

// The size check comes first so std::equal never reads past the end; `at` must not exceed
// all.size().
bool StartsWith(const Bytes& all, std::size_t at, const Bytes& part) {
  return all.size() - at >= part.size() && std::equal(part.begin(), part.end(), all.begin() + at);
}

// True only when the bytes from `at` to the end are a strict beginning of `whole`; a complete
// record does not count.
bool IsPrefixOf(const Bytes& all, std::size_t at, const Bytes& whole) {
  const std::size_t left = all.size() - at;
  return left < whole.size() && std::equal(all.begin() + at, all.end(), whole.begin());
}

}  // namespace

std::vector<std::string> CheckRecordWire(const Bytes& received, const std::vector<Bytes>& records) {
  std::size_t at = 0;
  while (at < received.size() && IsCommandByte(received[at])) ++at;
  std::size_t current = 0;  // the record being sent: it or the next may come
  // Each step takes a copy of the current record (a resend) or of the next one (moving on). With
  // records A, B, C, the stream A A B B C passes, but A C stops at C.
  while (at < received.size()) {
    if (current < records.size() && StartsWith(received, at, records[current])) {
      at += records[current].size();
    } else if (current + 1 < records.size() && StartsWith(received, at, records[current + 1])) {
      ++current;
      at += records[current].size();
    } else {
      // Anything else ends the walk, leaving `at` at the first unexplained byte and `current` at
      // the last record matched (0 if none was).
      break;
    }
  }
  if (at == received.size()) return {};
  // The unexplained tail may only be a cut-short copy of the current or the next record.
  for (std::size_t r = current; r < std::min(records.size(), current + 2); ++r) {
    if (IsPrefixOf(received, at, records[r])) return {};  // cut short by a hang-up
  }
  // The message shows at most 32 of the unexplained bytes, through Hex's default limit.
  return {"the device received bytes that are no record of the file (at byte " + std::to_string(at) +
          ", after record " + std::to_string(current) + "): " +
          Hex(Bytes(received.begin() + static_cast<std::ptrdiff_t>(at), received.end()))};
}

// Fewer acknowledged records than the file has is fine, since an update can stop early; more is
// reported before any byte is compared.
std::vector<std::string> CheckAcknowledgedPrefix(const std::vector<Bytes>& acked,
                                                 const std::vector<Bytes>& records) {
  if (acked.size() > records.size()) {
    return {"the device acknowledged " + std::to_string(acked.size()) + " records of a file of " +
            std::to_string(records.size())};
  }
  for (std::size_t i = 0; i < acked.size(); ++i) {
    if (acked[i] != records[i]) {
      return {"acknowledged record " + std::to_string(i) + " is " + Hex(acked[i]) + ", the file's is " +
              Hex(records[i])};
    }
  }
  return {};
}

// Bytes are space-separated, and past `max` a " ..." marks the cut. 40 bytes with the default show
// 32 and then " ...", while an empty input gives an empty string.
std::string Hex(const Bytes& bytes, std::size_t max) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
    if (i) text += ' ';
    AppendHex(text, bytes[i]);
  }
  if (bytes.size() > max) text += " ...";
  return text;
}

}  // namespace deza::test
