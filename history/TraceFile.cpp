/*
 * Writes the wire trace of one run to a file without making the caller wait on the disk. OnWire
 * formats each event with TraceLine and appends it to an in-memory buffer under the mutex. A
 * writer thread started in the constructor swaps that buffer out every kTraceWritePeriod, or at
 * once on Close, writes and flushes it, then runs the tick callback. Close wakes the writer, joins
 * it after its last write and only then closes the file, so the file outlives every write.
 */
#include "history/TraceFile.h"

#include "history/WallClock.h"

namespace deza {

namespace {

// Windows paths are wide, so _wfopen takes the path's wchar_t string; elsewhere fopen takes the
// narrow one. Binary mode keeps the line ends as written.
std::FILE* CreateForWriting(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

// Two lower-case digits per byte, high nibble first, separated by single spaces: {0xd5, 0x06}
// gives "d5 06".
void AppendHex(std::string& line, const std::uint8_t* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) line += ' ';
    line += kDigits[data[i] >> 4];
    line += kDigits[data[i] & 0x0F];
  }
}

}  // namespace

std::string TraceLine(std::chrono::steady_clock::duration since, WireDirection dir, const std::uint8_t* data,
                      std::size_t n, bool echo) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  char stamp[32];
  // Whole seconds, then the microseconds zero-padded to six digits: 1204311 µs gives "+1.204311".
  std::snprintf(stamp, sizeof stamp, "+%lld.%06lld", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  std::string line(stamp);
  // Three characters per byte (two digits and a space), plus room for the direction label.
  line.reserve(line.size() + 10 + n * 3);
  switch (dir) {
    case WireDirection::Tx:
      line += " TX ";
      AppendHex(line, data, n);
      break;
    case WireDirection::Rx:
      line += " RX ";
      AppendHex(line, data, n);
      if (echo) line += " echo";
      break;
    case WireDirection::Purge:
      line += " PURGE";
      break;
  }
  return line;
}

std::unique_ptr<CTraceFile> CTraceFile::Create(const std::filesystem::path& path, std::function<void()> tick) {
  std::FILE* file = CreateForWriting(path);
  if (!file) return nullptr;
  return std::unique_ptr<CTraceFile>(new CTraceFile(file, std::move(tick)));
}

CTraceFile::CTraceFile(std::FILE* file, std::function<void()> tick) : m_file(file), m_tick(std::move(tick)) {
  // The wall-clock start lines the trace up with the history row and other logs.
  m_lines = "# wire trace started " + FormatNow("%Y-%m-%dT%H:%M:%SZ", ClockZone::Utc) +
            "; times in seconds since then\n";
  // Started last, once m_lines holds the header, so the first write begins with it.
  m_writer = std::thread([this] { WriterLoop(); });
}

CTraceFile::~CTraceFile() { Close(); }

void CTraceFile::OnWire(WireDirection dir, const std::uint8_t* data, std::size_t n, bool echo) {
  // The time is taken and the line formatted before locking, so the lock covers only the append.
  std::string line = TraceLine(std::chrono::steady_clock::now() - m_start, dir, data, n, echo);
  std::lock_guard lock(m_mutex);
  // After Close the writer has exited, so the line is dropped rather than gathered.
  if (m_closing) return;
  m_lines += line;
  m_lines += '\n';
}

void CTraceFile::WritePending(std::string& pending) {
  if (!pending.empty()) {
    std::fwrite(pending.data(), 1, pending.size(), m_file.get());
    // Handed to the system at once: a process killed now keeps what was written.
    std::fflush(m_file.get());
    pending.clear();
  }
}

void CTraceFile::WriterLoop() {
  std::string pending;
  for (;;) {
    bool closing;
    {
      std::unique_lock lock(m_mutex);
      // Wakes early only when closing. The swap takes the whole buffer and leaves m_lines empty,
      // so the disk write runs outside the lock.
      m_wake.wait_for(lock, kTraceWritePeriod, [this] { return m_closing; });
      pending.swap(m_lines);
      closing = m_closing;
    }
    WritePending(pending);
    // Runs after every pass, even one that wrote nothing.
    if (m_tick) m_tick();
    // Checked after the write, so lines gathered before Close still reach the file.
    if (closing) return;
  }
}

void CTraceFile::Close() {
  {
    std::lock_guard lock(m_mutex);
    // Makes Close callable twice; the destructor calls it again after an explicit Close.
    if (m_closed) return;
    m_closing = true;
    m_closed = true;
  }
  m_wake.notify_all();
  if (m_writer.joinable()) m_writer.join();
  // Only after the join, since the writer uses the file until it returns.
  m_file.reset();
}

}  // namespace deza
