/*
 * Writes the wire trace: a header with the local wall-clock start, then one line per transfer with
 * the time since construction, the direction and the bytes in lowercase hex. OnWire builds each
 * line before taking the mutex, so the monitor and update threads serialize only the write and
 * flush. The writer either owns a file opened by Open or writes to a stream it leaves open.
 */
#include "cli/TraceWriter.h"

#include <cerrno>
#include <memory>

#include "cli/Platform.h"
#include "history/WallClock.h"

namespace deza::cli {

std::string HexBytes(const std::uint8_t* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // Reserves three characters per byte, two digits and a separator: {0xd5, 0x26} gives "d5 26".
  text.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

TraceWriter::TraceWriter(std::FILE* out) : m_out(out) { WriteHeader(); }

// m_file is declared before m_out, so it already holds the file when m_out reads its pointer.
TraceWriter::TraceWriter(FileHandle file) : m_file(std::move(file)), m_out(m_file.get()) { WriteHeader(); }

void TraceWriter::WriteHeader() {
  // The wall-clock start lets a bug report line the trace up with other logs.
  const std::string when = FormatNow("%Y-%m-%d %H:%M:%S %z", ClockZone::Local);
  std::fprintf(m_out, "# wire trace started %s; times in seconds since then\n", when.c_str());
  std::fflush(m_out);
}

TraceWriter::~TraceWriter() { Flush(); }

std::unique_ptr<TraceWriter> TraceWriter::Open(const std::string& path) {
  FileHandle file(CreateFileForWriting(path));
  if (!file) return nullptr;
  return std::make_unique<TraceWriter>(std::move(file));
}

std::string TraceWriter::Stamp() const {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - m_start).count();
  char text[32];
  // Splits microseconds into whole seconds and a six-digit fraction: 1204311 us gives +1.204311.
  std::snprintf(text, sizeof text, "+%lld.%06lld", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  return text;
}

void TraceWriter::OnWire(WireDirection dir, const std::uint8_t* data, std::size_t n, bool echo) {
  std::string line = Stamp();
  switch (dir) {
    case WireDirection::Tx:
      line += " TX " + HexBytes(data, n);
      break;
    case WireDirection::Rx:
      line += " RX " + HexBytes(data, n);
      if (echo) line += " echo";
      break;
    case WireDirection::Purge:
      line += " PURGE";
      break;
  }
  std::lock_guard lock(m_mutex);
  std::fprintf(m_out, "%s\n", line.c_str());
  // Flushed per line: the trace must survive a crash or a Ctrl-C.
  std::fflush(m_out);
}

void TraceWriter::Flush() {
  std::lock_guard lock(m_mutex);
  std::fflush(m_out);
}

}  // namespace deza::cli
