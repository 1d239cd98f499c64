// The terminal's side of the core's interfaces: the update's status texts and
// message boxes go to standard error verbatim, its progress data to the bar, and
// the monitor's refreshes wake whoever waits for the device.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "cli/Console.h"
#include "cli/Progress.h"
#include "link/DezaLink.h"
#include "update/FirmwareUpdater.h"

namespace deza::cli {

class TerminalUi final : public IUpdateUi, public IDeviceView {
 public:
  explicit TerminalUi(Console& console) : m_console(console), m_progress(console) {}

  // The firmware entry the update takes (the base name of the file).
  void SetSelection(std::u16string item);
  // What the progress bar calls the transfer.
  void SetProgressLabel(std::string label) { m_progress.SetLabel(std::move(label)); }

  std::optional<std::u16string> SelectedFirmware(FirmwareList list) override;
  void SetStatusText(const std::u16string& text) override;
  MessageAnswer MessageBox(const std::u16string& text, const std::u16string& caption,
                           MessageIcon icon, MessageButtons buttons) override;
  void OnProgress(const SUpdateProgress& progress) override;
  void RefreshDeviceView() override { Wake(); }

  // Blocks until `done` holds or the deadline passes; `done` is tested again
  // after each refresh and each Wake.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  void Wake();

 private:
  Console& m_console;
  ProgressDisplay m_progress;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::uint64_t m_wakeCount = 0;
  std::optional<std::u16string> m_selection;
  // The status text that follows a changed percentage is the bar's, and is
  // not printed again as a line.
  bool m_progressTextNext = false;
};

}  // namespace deza::cli
