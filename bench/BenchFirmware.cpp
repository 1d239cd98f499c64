/*
 * Builds the three benchmark firmware cases. Each generator fills a file body of pseudo-random
 * bytes up to 64 KiB and, in step with it, the list of wire exchanges the update makes: fixed
 * one-byte handshake commands first, then one exchange per record. MakeUpdateCase picks the
 * generator and derives the file size and record count from what it built. DeviceBytes and
 * WireLimitSeconds add up the expected replies and turn them into the time the line needs at 1920
 * bytes per second. Each generator starts its own Noise from the same seed, so the cases come out
 * identical on every run.
 */
#include "bench/BenchFirmware.h"

#include <cstdio>

namespace deza::bench {
namespace {

// Version replies of sample products in the shipped database: Vortexa 60
// (record update), Kestrel X8 (update type 2, flash erase), Corvid Card.
constexpr std::array<std::uint8_t, 8> kVortexa = {3, 6, 2, 1, 1, 6, 1, 0};
constexpr std::array<std::uint8_t, 8> kKestrel = {2, 8, 1, 0, 1, 8, 2, 0};
constexpr std::array<std::uint8_t, 8> kCorvid = {5, 1, 9, 1, 1, 5, 0, 0};

// Every generator stops before the file body (ProgramCard: the binary image) would pass this size,
// so the bodies end a little short of 65536 bytes.
constexpr std::size_t kTargetBytes = 64 * 1024;
constexpr std::size_t kEscDataBytes = 16;  // the usual Intel HEX line
constexpr std::size_t kBlockBytes = 24;
constexpr std::size_t kCardBody = 253;     // the longest card record

// Firmware-like bytes, every value included (0x11, 0x13, 0x0D, 0x1A, ...).
class Noise {
 public:
  // A 64-bit linear congruential step that returns the top byte of the state, since the high bits
  // of such a generator vary more than the low ones.
  std::uint8_t Next() {
    m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint8_t>(m_state >> 56);
  }

 private:
  std::uint64_t m_state = 0x5EED;
};

void AppendHex(std::string& text, std::uint8_t b) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", b);
  text += hex;
}

UpdateCase Named(UpdateKind kind, std::string name, std::string item, std::string extension) {
  UpdateCase c;
  c.kind = kind;
  c.name = std::move(name);
  c.item = std::move(item);
  c.extension = std::move(extension);
  return c;
}

// The write is the single command byte; the two reply bytes are its echo plus the device's answer.
Exchange Command(std::uint8_t cmd) { return {{cmd}, 2}; }  // echo and a one-byte reply

// The reply count is one more than the write (the record echoed back plus one acknowledgement
// byte), e.g. a 22-byte ESC record expects 23 bytes.
Exchange Record(Bytes bytes) {
  const std::size_t n = bytes.size();
  return {std::move(bytes), n + 1};  // echo and the acknowledgement
}

sim::SimConfig EscSim(int type, const std::array<std::uint8_t, 8>& version) {
  sim::SimConfig cfg;
  cfg.device = sim::SimDevice::Esc;
  cfg.escUpdateType = type;
  cfg.version = version;
  return cfg;
}

// ':' LL AAAA 00 data CC, CR LF: 45 characters a line.
UpdateCase EscRecords() {
  UpdateCase c = Named(UpdateKind::EscRecords, "ESC record file (T)", "VX60_V22", ".mmc");
  c.sim = EscSim(1, kVortexa);
  c.wire = {Command(0xD6), Command(0x39), Command(0x31)};
  Noise noise;
  // One ':' plus two hex characters for each of 16 data bytes and 5 framing bytes (length, two
  // address bytes, type, checksum), plus CR LF: 1 + 42 + 2 = 45.
  const std::size_t lineChars = 1 + 2 * (kEscDataBytes + 5) + 2;
  // 65536 / 45 leaves room for 1456 lines, so the file is 65520 characters and the last address is
  // 1455 * 16 = 23280, which fits the 16-bit field.
  for (std::size_t line = 0; c.content.size() + lineChars <= kTargetBytes; ++line) {
    const auto address = static_cast<std::uint16_t>(line * kEscDataBytes);
    Bytes rec = {static_cast<std::uint8_t>(kEscDataBytes), static_cast<std::uint8_t>(address >> 8),
                 static_cast<std::uint8_t>(address & 0xFF), 0x00};
    for (std::size_t i = 0; i < kEscDataBytes; ++i) rec.push_back(noise.Next());
    std::uint8_t sum = 0;
    for (auto b : rec) sum = static_cast<std::uint8_t>(sum + b);
    // The checksum is the two's complement of the byte sum, so all record bytes including it add
    // up to 0 modulo 256.
    rec.push_back(static_cast<std::uint8_t>(-sum));
    c.content += ':';
    for (auto b : rec) AppendHex(c.content, b);
    c.content += "\r\n";
    // The wire carries the record as binary bytes behind the same ':' start byte (0x3A) that the
    // text line begins with, not as hex text.
    rec.insert(rec.begin(), 0x3A);
    c.wire.push_back(Record(std::move(rec)));
  }
  return c;
}

UpdateCase EscBlocks() {
  UpdateCase c = Named(UpdateKind::EscBlocks, "ESC erase-type block file", "KX8_V11", ".mmc");
  c.sim = EscSim(2, kKestrel);
  c.sim.eraseTimeMs = 0;
  c.wire = {Command(0xD6), Command(0x39), Command(0x31)};
  Noise noise;
  // 2730 blocks of 24 raw bytes fit, giving a 65520-byte file whose content is the blocks
  // themselves, not text.
  while (c.content.size() + kBlockBytes <= kTargetBytes) {
    Bytes block;
    for (std::size_t i = 0; i < kBlockBytes; ++i) block.push_back(noise.Next());
    c.content.append(block.begin(), block.end());
    c.wire.push_back(Record(std::move(block)));
  }
  return c;
}

// The image: records of a big-endian length and that many bytes, written as
// upper-case hex pairs on one line.
UpdateCase ProgramCard() {
  UpdateCase c = Named(UpdateKind::ProgramCard, "Program Card image", "CVC_V16", ".xup");
  c.mode = ModeProgramCard;
  c.sim.device = sim::SimDevice::ProgramCard;
  c.sim.version = kCorvid;
  c.wire = {Command(0xD6), Command(0xD7)};
  Noise noise;
  std::size_t image = 0;
  // Each record is 2 + 253 = 255 bytes, so 257 records fit (65535 image bytes); as hex pairs that
  // is a 131070-character line plus CR LF.
  while (image + kCardBody + 2 <= kTargetBytes) {
    // A big-endian length of 253: high byte 0, low byte the body length.
    Bytes rec = {0x00, static_cast<std::uint8_t>(kCardBody)};
    for (std::size_t i = 0; i < kCardBody; ++i) rec.push_back(noise.Next());
    for (auto b : rec) AppendHex(c.content, b);
    image += rec.size();
    c.wire.push_back(Record(std::move(rec)));
  }
  c.content += "\r\n";
  return c;
}

}  // namespace

UpdateCase MakeUpdateCase(UpdateKind kind) {
  UpdateCase c = kind == UpdateKind::EscRecords  ? EscRecords()
                 : kind == UpdateKind::EscBlocks ? EscBlocks()
                                                 : ProgramCard();
  c.fileBytes = c.content.size();
  // Subtracting the leading handshakes leaves one exchange per record, e.g. 1456 for the ESC
  // record file.
  c.records = c.wire.size() - (kind == UpdateKind::ProgramCard ? 2 : 3);
  return c;
}

std::size_t DeviceBytes(const UpdateCase& c) {
  std::size_t n = 0;
  // For the ESC record file: 3 handshakes * 2 + 1456 records * 23 = 33494 bytes.
  for (const auto& e : c.wire) n += e.replyBytes;
  return n;
}

// 33494 / 1920 gives about 17.4 s for the ESC record file, a floor no transfer can beat.
double WireLimitSeconds(const UpdateCase& c) { return static_cast<double>(DeviceBytes(c)) / kLineBytesPerSecond; }

const char* KindName(UpdateKind kind) {
  switch (kind) {
    case UpdateKind::EscRecords: return "esc";
    case UpdateKind::EscBlocks: return "erase";
    case UpdateKind::ProgramCard: return "card";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

}  // namespace deza::bench
