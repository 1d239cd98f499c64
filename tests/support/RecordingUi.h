// Plays the window for the update and the monitor: answers every box with
// OK and records what the user would have seen, the progress data and how
// each run ended.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/DezaLink.h"
#include "update/FirmwareUpdater.h"

namespace deza::test {

struct Box {
  std::u16string text;
  std::u16string caption;
  MessageIcon icon;
};

class RecordingUi : public IUpdateUi, public IDeviceView {
 public:
  std::optional<std::u16string> selection;
  // Runs while a box is up, before it is recorded and before the monitor
  // resumes.
  std::function<void()> onBox;
  // Runs when a run ends, at its box or its completion text, before the
  // monitor is resumed.
  std::function<void()> onEnd;
  // Runs at OnUpdateEnded, on the worker thread.
  std::function<void(const SUpdateResult&)> onUpdateEnded;

  std::optional<std::u16string> SelectedFirmware(FirmwareList) override;
  void SetStatusText(const std::u16string& text) override;
  MessageAnswer MessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon,
                           MessageButtons) override;
  void OnProgress(const SUpdateProgress& progress) override;
  void OnUpdateEnded(const SUpdateResult& result) override;
  void RefreshDeviceView() override;

  std::vector<std::u16string> Status() const;
  std::vector<Box> Boxes() const;
  std::vector<SUpdateProgress> Progress() const;
  std::vector<SUpdateResult> Results() const;
  int Refreshes() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::u16string> m_status;
  std::vector<Box> m_boxes;
  std::vector<SUpdateProgress> m_progress;
  std::vector<SUpdateResult> m_results;
  int m_refreshes = 0;
};

}  // namespace deza::test
