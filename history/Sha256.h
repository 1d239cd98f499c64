// SHA-256 of a firmware file, so that a history row names exactly what was
// written even when a file of the same name changes later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace deza {

class CSha256 {
 public:
  CSha256();
  void Add(const std::uint8_t* data, std::size_t n);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const std::uint8_t* block);

  std::uint32_t m_state[8];
  std::uint8_t m_buffer[64];
  std::size_t m_buffered = 0;
  std::uint64_t m_length = 0;
};

// The file's digest and size; nullopt when it cannot be read.
struct SFileDigest {
  std::string sha256;
  std::uint64_t size = 0;
};
std::optional<SFileDigest> DigestFile(const std::filesystem::path& path);

}  // namespace deza
