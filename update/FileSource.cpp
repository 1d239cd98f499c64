#include "update/FileSource.h"

#include <cerrno>
#include <cstring>

namespace deza {

FileHandle OpenForReading(const std::filesystem::path& path) {
  // Only a regular file holds firmware: opening a pipe waits for a writer
  // that never comes, and a device may be read without end, either of which
  // would hold the update worker and with it the window's shutdown.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && !std::filesystem::is_regular_file(status)) {
    errno = EINVAL;
    return nullptr;
  }
#ifdef _WIN32
  return FileHandle(_wfopen(path.c_str(), L"rb"));
#else
  return FileHandle(std::fopen(path.c_str(), "rb"));
#endif
}

int FileSource::Fetch() {
  if (!m_file) {
    if (m_memoryPos >= m_memory.size()) return kEnd;
    return static_cast<unsigned char>(m_memory[m_memoryPos++]);
  }
  int c = std::getc(m_file.get());
  if (c == EOF) {
    if (std::ferror(m_file.get())) m_failed = true;
    return kEnd;
  }
  return c;
}

int FileSource::Peek() {
  if (!m_hasPeeked) {
    m_peeked = Fetch();
    m_hasPeeked = true;
  }
  return m_peeked;
}

int FileSource::Next() {
  int c = Peek();
  m_hasPeeked = false;
  if (c != kEnd) ++m_offset;
  return c;
}

std::string DescribeByte(int byte) {
  char text[32];
  if (byte == FileSource::kEnd) return "end of file";
  switch (byte) {
    case 0x0A: return "0x0A (line end)";
    case 0x0D: return "0x0D (carriage return)";
    case 0x00: return "0x00 (NUL)";
    case 0x20: return "0x20 (blank)";
    default: break;
  }
  if (byte > 0x20 && byte < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", byte);
  } else {
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
  }
  return text;
}

std::string OpenFailureText(const std::filesystem::path& path, int error) {
  return "cannot open " + path.string() + ": " + (error == EINVAL ? "not a regular file" : std::strerror(error));
}

}  // namespace deza
