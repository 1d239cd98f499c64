// The wire trace of --verbose and --trace FILE: every byte written and read,
// one line per transfer, timestamped from the start of the run.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "link/WireTrace.h"
#include "update/FileSource.h"

namespace deza::cli {

// Lines look like "+1.204311 TX d5", "+1.204902 RX d5 echo", "+1.214377 RX 26"
// and "+1.204100 PURGE"; they come from the monitor and the update thread.
class TraceWriter final : public IWireTrace {
 public:
  // Writes to `out` (stderr), which stays open.
  explicit TraceWriter(std::FILE* out);
  // Writes to a file of its own (Open), closed with the writer.
  explicit TraceWriter(FileHandle file);
  ~TraceWriter() override;
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // nullptr (and errno set) when the file cannot be created.
  static std::unique_ptr<TraceWriter> Open(const std::string& path);

  void OnWire(WireDirection dir, const std::uint8_t* data, std::size_t n, bool echo) override;
  void Flush();

 private:
  std::string Stamp() const;

  void WriteHeader();

  FileHandle m_file;  // empty when writing to stderr
  std::FILE* m_out;
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  std::mutex m_mutex;
};

std::string HexBytes(const std::uint8_t* data, std::size_t n);

}  // namespace deza::cli
