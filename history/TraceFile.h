// The wire trace of one update run, in the form of the command line's
// --trace ("+1.204311 TX d5"). A record of the transfer may not wait for a
// disk: OnWire only appends the line to memory, and a thread of its own
// writes what has gathered every few tens of milliseconds, so a run killed
// mid-transfer leaves a trace that ends within that much of where it stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/WireTrace.h"

namespace deza {

inline constexpr std::chrono::milliseconds kTraceWritePeriod{50};

class CTraceFile final : public IWireTrace {
 public:
  // nullptr when the file cannot be created. `tick` runs on the writing
  // thread after each write (the history records the progress from there).
  static std::unique_ptr<CTraceFile> Create(const std::filesystem::path& path, std::function<void()> tick = {});
  ~CTraceFile() override;  // writes the rest and closes
  CTraceFile(const CTraceFile&) = delete;
  CTraceFile& operator=(const CTraceFile&) = delete;

  void OnWire(WireDirection dir, const std::uint8_t* data, std::size_t n, bool echo) override;
  // Writes what has gathered and closes the file; further bytes are dropped.
  void Close();

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  CTraceFile(std::FILE* file, std::function<void()> tick);
  void WriterLoop();
  void WritePending(std::string& pending);

  std::unique_ptr<std::FILE, FileCloser> m_file;
  std::function<void()> m_tick;
  const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::string m_lines;  // gathered, not yet written
  bool m_closing = false;
  bool m_closed = false;
  std::thread m_writer;
};

// "+1.204311 TX d5 d6", without the line end.
std::string TraceLine(std::chrono::steady_clock::duration since, WireDirection dir, const std::uint8_t* data,
                      std::size_t n, bool echo);

}  // namespace deza
