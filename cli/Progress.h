// Progress of a transfer on standard error: a live bar on a terminal, one
// "NN%" line per change of percentage otherwise, and progress events with
// --json. Everything comes from the update's progress data.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/Console.h"
#include "update/UpdateResult.h"

namespace deza::cli {

class ProgressDisplay {
 public:
  explicit ProgressDisplay(Console& console) : m_console(console) {}

  // What the bar calls the transfer ("ESC Firmware Save").
  void SetLabel(std::string label) { m_pendingLabel = std::move(label); }
  // Every acknowledged record.
  void OnProgress(const SUpdateProgress& progress);

 private:
  void OnRecord(std::uint32_t sent, std::uint32_t total);
  void OnPercentChanged(std::uint32_t percent);
  void DrawBar(const std::string& label);

  Console& m_console;
  std::uint32_t m_sent = 0;
  std::uint32_t m_total = 0;
  std::string m_pendingLabel;
  std::string m_label;  // shown once the first percentage is
  bool m_started = false;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_lastDraw;
};

// "42% [############------------------]  2052/4886 B  1.9 kB/s  0:02 left"
std::string FormatBar(std::uint32_t sent, std::uint32_t total, double seconds);

}  // namespace deza::cli
