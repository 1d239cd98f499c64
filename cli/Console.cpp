#include "cli/Console.h"

#include "cli/Platform.h"

#include <cstdio>

namespace deza::cli {

Console::Console(bool json, bool quiet)
    : m_json(json), m_quiet(quiet), m_stderrTty(deza::cli::StderrIsTerminal()) {}

void Console::EndTransientLocked() {
  if (!m_transientShown) return;
  std::fputc('\n', stderr);
  m_transientShown = false;
}

void Console::Message(const std::string& text) {
  std::lock_guard lock(m_mutex);
  EndTransientLocked();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void Console::Info(const std::string& text) {
  if (m_quiet) return;
  Message(text);
}

void Console::Transient(const std::string& text) {
  std::lock_guard lock(m_mutex);
  // Clear to the end of the line: the new text may be shorter.
  std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
  std::fflush(stderr);
  m_transientShown = true;
}

void Console::Result(const std::string& text) {
  std::lock_guard lock(m_mutex);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

void Console::Event(const nlohmann::json& object) { Result(object.dump()); }

}  // namespace deza::cli
