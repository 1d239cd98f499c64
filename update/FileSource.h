// Byte-wise reading of a firmware file or of the same content held in memory,
// so that the readers behave identically on disk files, in tests and under a
// fuzzer. Internal to the firmware file readers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace deza {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens for reading in byte mode; null on failure (errno tells why).
FileHandle OpenForReading(const std::filesystem::path& path);

// Text mode of the C runtime, which the firmware files were written for: a
// Ctrl-Z ends the content wherever it stands.
inline constexpr int kCtrlZ = 0x1A;

class FileSource {
 public:
  static constexpr int kEnd = -1;

  explicit FileSource(std::string_view memory) : m_memory(memory) {}
  explicit FileSource(FileHandle file) : m_file(std::move(file)) {}

  // The next byte (0-255), or kEnd at the end of the content or on a read
  // error; Failed() tells the two apart.
  int Next();
  int Peek();
  bool Failed() const { return m_failed; }
  // Bytes consumed so far: the offset of the byte that Next() returns next.
  std::size_t Offset() const { return m_offset; }

 private:
  int Fetch();

  FileHandle m_file;
  std::string_view m_memory;
  std::size_t m_memoryPos = 0;
  std::size_t m_offset = 0;
  int m_peeked = kEnd;
  bool m_hasPeeked = false;
  bool m_failed = false;
};

// A byte as the command line shows it in a fault: 'A', or 0x0A (line end).
std::string DescribeByte(int byte);

std::string OpenFailureText(const std::filesystem::path& path, int error);

}  // namespace deza
