/*
 * Writes the command's lines: Message and Info go to the error stream, Result and Event to
 * standard output, all under one mutex so that threads never interleave within a line. Transient
 * redraws one line in place and records its width. EndTransientLocked then ends that line with a
 * newline before the next Message, so the message starts below the progress bar.
 */
#include "cli/Console.h"

#include "cli/Platform.h"

#include <cstdio>

namespace deza::cli {

// Counts every byte not of the form 10xxxxxx, so "é" (0xC3 0xA9) counts as one; a wide character
// also counts as one.
std::size_t LineWidth(const std::string& text) {
  std::size_t width = 0;
  for (const char c : text) {
    // Continuation bytes of a UTF-8 sequence add no character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string TransientLine(const std::string& text, bool escapes, std::size_t previousWidth) {
  if (escapes) return "\r" + text + "\x1b[K";
  const std::size_t width = LineWidth(text);
  // Without escapes, the line is padded with spaces: a previous width of 12 and new text 8 wide
  // give 4 spaces, and longer text gets none.
  return "\r" + text + std::string(previousWidth > width ? previousWidth - width : 0, ' ');
}

Console::Console(bool json, bool quiet)
    : Console(json, quiet, ErrorStream{stderr, deza::cli::StderrIsTerminal(), deza::cli::StderrTakesEscapes()}) {}

Console::Console(bool json, bool quiet, ErrorStream err) : m_json(json), m_quiet(quiet), m_err(err) {}

void Console::EndTransientLocked() {
  if (!m_transientShown) return;
  std::fputc('\n', m_err.file);
  m_transientShown = false;
  m_transientWidth = 0;
}

void Console::Message(const std::string& text) {
  std::lock_guard lock(m_mutex);
  EndTransientLocked();
  std::fprintf(m_err.file, "%s\n", text.c_str());
  std::fflush(m_err.file);
}

void Console::Info(const std::string& text) {
  if (m_quiet) return;
  Message(text);
}

void Console::Transient(const std::string& text) {
  std::lock_guard lock(m_mutex);
  // The new text may be shorter than the one it replaces.
  const std::string line = TransientLine(text, m_err.escapes, m_transientWidth);
  std::fwrite(line.data(), 1, line.size(), m_err.file);
  std::fflush(m_err.file);
  m_transientShown = true;
  m_transientWidth = LineWidth(text);
}

// Takes the lock but leaves a transient line standing, since it writes to standard output, not the
// error stream.
void Console::Result(const std::string& text) {
  std::lock_guard lock(m_mutex);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

void Console::Event(const nlohmann::json& object) { Result(object.dump()); }

}  // namespace deza::cli
