/*
 * Shows transfer progress. OnProgress records every acknowledged record and, when the percentage
 * changes, emits a JSON event, a bar redraw or a bare percentage line. On a terminal the bar is
 * redrawn at most every 100 ms, except on the final record. A label set with SetLabel shows from
 * the next change of percentage. FormatBar builds the bar text, with rate and time left once
 * enough time has passed.
 */
#include "cli/Progress.h"

#include <cstdio>

namespace deza::cli {

namespace {

constexpr int kBarWidth = 30;
// A terminal redrawn for every 24-byte block flickers and slows the run.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::string Duration(double seconds) {
  // Rounds to the nearest second: 61.6 s gives 62, shown as 1:02.
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

std::string FormatBar(std::uint32_t sent, std::uint32_t total, double seconds) {
  // Widened to 64 bits so sent*100 cannot overflow, and a zero total shows 0%. Example: 2052 of
  // 4886 bytes gives 42.
  const std::uint32_t percent = total == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t{sent} * 100 / total);
  // At 42%, the 30 columns get 12 filled.
  const int filled = static_cast<int>(std::uint64_t{kBarWidth} * percent / 100);
  std::string bar = std::to_string(percent) + "% [" + std::string(filled, '#') +
                    std::string(kBarWidth - filled, '-') + "]  " + std::to_string(sent) + "/" +
                    std::to_string(total) + " B";
  // The rate is left out before 0.2 s or before the first byte, where it would be noise or a
  // division by zero.
  if (seconds > 0.2 && sent > 0) {
    const double rate = sent / seconds;
    char text[64];
    std::snprintf(text, sizeof text, "  %.1f kB/s  %s left", rate / 1000.0,
                  Duration((total - sent) / rate).c_str());
    bar += text;
  }
  return bar;
}

void ProgressDisplay::OnProgress(const SUpdateProgress& progress) {
  OnRecord(progress.sent, progress.total);
  if (progress.percentChanged) OnPercentChanged(progress.percent);
}

void ProgressDisplay::OnRecord(std::uint32_t sent, std::uint32_t total) {
  const auto now = std::chrono::steady_clock::now();
  if (!m_started) {
    m_started = true;
    m_start = now;
  }
  m_sent = sent;
  m_total = total;
  if (m_console.json() || m_console.quiet() || !m_console.StderrIsTerminal()) return;
  // The final record always draws, so the bar ends showing the whole transfer.
  if (now - m_lastDraw < kRedrawEvery && sent != total) return;
  m_lastDraw = now;
  DrawBar(m_label);
}

void ProgressDisplay::OnPercentChanged(std::uint32_t percent) {
  if (m_console.json()) {
    m_console.Event({{"event", "progress"}, {"percent", percent}, {"sent", m_sent}, {"total", m_total}});
  } else if (m_console.StderrIsTerminal()) {
    m_label = m_pendingLabel;
    if (!m_console.quiet()) DrawBar(m_label);
  } else {
    // A log or a pipe gets one short line per change, easy to parse.
    m_console.Info(std::to_string(percent) + "%");
  }
}

void ProgressDisplay::DrawBar(const std::string& label) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  m_console.Transient((label.empty() ? "" : label + " ") + FormatBar(m_sent, m_total, seconds));
}

}  // namespace deza::cli
