// Progress of a transfer on standard error: a live bar on a terminal, the
// system's progress text once per change of percentage otherwise, and
// progress events with --json.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/Console.h"

namespace deza::cli {

class ProgressDisplay {
 public:
  explicit ProgressDisplay(Console& console) : m_console(console) {}

  // Every acknowledged record.
  void OnRecord(std::uint32_t sent, std::uint32_t total);
  // A status text from the update; true when it was a progress text and has
  // been shown here.
  bool OnStatusText(const std::u16string& text);

 private:
  void DrawBar(const std::string& label);

  Console& m_console;
  std::uint32_t m_sent = 0;
  std::uint32_t m_total = 0;
  std::uint32_t m_lastPercent = 0;
  std::string m_label;
  bool m_started = false;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_lastDraw;
};

// "42% [############----------------]  2052/4886 B  1.9 kB/s  0:02 left"
std::string FormatBar(std::uint32_t sent, std::uint32_t total, double seconds);

// True for the progress texts of the Program Card and ESC updates.
bool IsProgressText(const std::u16string& text);

}  // namespace deza::cli
