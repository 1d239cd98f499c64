// A zip archive with stored (uncompressed) members: enough for a bug report
// of a few text files and traces, which any unzip tool opens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace deza {

std::uint32_t Crc32(std::string_view data);

class CZipWriter {
 public:
  // `name` is the member's path in UTF-8, '/' between folders.
  void Add(const std::string& name, std::string_view content);
  // The whole archive.
  std::string Finish() const;

 private:
  struct Member {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
  };
  std::vector<Member> m_members;
  std::string m_body;
};

}  // namespace deza
