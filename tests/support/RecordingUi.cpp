/*
 * Records every status text, box, progress report, ended result and view refresh under one mutex,
 * so a test thread can read them while the worker thread writes. Each accessor returns a copy
 * taken under the lock. The hooks onBox, onEnd and onUpdateEnded are called with the lock
 * released, so a hook may call the accessors or block for a while. Every box is answered with Ok,
 * whatever buttons it asks for.
 */
#include "tests/support/RecordingUi.h"

namespace deza::test {

std::optional<std::u16string> RecordingUi::SelectedFirmware(FirmwareList) {
  std::lock_guard lock(m_mutex);
  return selection;
}

// Only these two exact completion texts fire onEnd; any other status text is just recorded, so a
// change in the updater's wording would stop onEnd from firing.
void RecordingUi::SetStatusText(const std::u16string& text) {
  {
    std::lock_guard lock(m_mutex);
    m_status.push_back(text);
  }
  // The two completion texts, as the user reads them.
  if ((text == u"Program Card  Firmware Save complete" || text == u"ESC Firmware Save complete") && onEnd) onEnd();
}

MessageAnswer RecordingUi::MessageBox(const std::u16string& text, const std::u16string& caption,
                                      MessageIcon icon, MessageButtons) {
  // onBox runs before this box is pushed, so Boxes() called from it holds only the earlier ones.
  if (onBox) onBox();
  {
    std::lock_guard lock(m_mutex);
    m_boxes.push_back({text, caption, icon});
  }
  if (onEnd) onEnd();
  return MessageAnswer::Ok;
}

void RecordingUi::OnProgress(const SUpdateProgress& progress) {
  std::lock_guard lock(m_mutex);
  m_progress.push_back(progress);
}

void RecordingUi::OnUpdateEnded(const SUpdateResult& result) {
  {
    std::lock_guard lock(m_mutex);
    m_results.push_back(result);
  }
  if (onUpdateEnded) onUpdateEnded(result);
}

void RecordingUi::RefreshDeviceView() {
  std::lock_guard lock(m_mutex);
  ++m_refreshes;
}

std::vector<std::u16string> RecordingUi::Status() const {
  std::lock_guard lock(m_mutex);
  return m_status;
}

std::vector<Box> RecordingUi::Boxes() const {
  std::lock_guard lock(m_mutex);
  return m_boxes;
}

std::vector<SUpdateProgress> RecordingUi::Progress() const {
  std::lock_guard lock(m_mutex);
  return m_progress;
}

std::vector<SUpdateResult> RecordingUi::Results() const {
  std::lock_guard lock(m_mutex);
  return m_results;
}

int RecordingUi::Refreshes() const {
  std::lock_guard lock(m_mutex);
  return m_refreshes;
}

}  // namespace deza::test
