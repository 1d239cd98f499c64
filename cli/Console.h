// Where `deza` writes: results and JSON on standard output, the system's
// texts, hints and progress on standard error. One lock keeps lines from the
// monitor, the update and the Ctrl-C watcher whole.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace deza::cli {

// The bytes that redraw the line of `text` in place. A terminal that acts on
// escape sequences clears what is left of the old line with ESC [K; one that
// does not (a legacy Windows console) gets spaces over the rest of the old
// text, `previousWidth` characters long.
std::string TransientLine(const std::string& text, bool escapes, std::size_t previousWidth);

// The characters `text` (UTF-8) takes on a line.
std::size_t LineWidth(const std::string& text);

// What standard error is, as the platform finds it.
struct ErrorStream {
  std::FILE* file;
  bool terminal;  // a terminal: the live bar, not "NN%" lines
  bool escapes;   // acts on ESC [K
};

class Console {
 public:
  // Standard error as the platform finds it.
  Console(bool json, bool quiet);
  Console(bool json, bool quiet, ErrorStream err);

  bool json() const { return m_json; }
  bool quiet() const { return m_quiet; }
  bool StderrIsTerminal() const { return m_err.terminal; }

  // A line on standard error that is always shown: the system's texts,
  // failures, warnings.
  void Message(const std::string& text);
  // A line on standard error that --quiet drops.
  void Info(const std::string& text);
  // A line that replaces itself (the live progress bar); the next line of any
  // kind starts below it.
  void Transient(const std::string& text);
  // Standard output: a result line, or one JSON document per line.
  void Result(const std::string& text);
  void Event(const nlohmann::json& object);

 private:
  void EndTransientLocked();

  bool m_json;
  bool m_quiet;
  ErrorStream m_err;
  bool m_transientShown = false;
  std::size_t m_transientWidth = 0;
  std::mutex m_mutex;
};

}  // namespace deza::cli
