#include "cli/TerminalUi.h"

#include <utility>

#include "link/Text.h"

namespace deza::cli {

void TerminalUi::SetSelection(std::u16string item) {
  std::lock_guard lock(m_mutex);
  m_selection = std::move(item);
}

std::optional<std::u16string> TerminalUi::SelectedFirmware(FirmwareList /*list*/) {
  std::lock_guard lock(m_mutex);
  return m_selection;
}

void TerminalUi::SetStatusText(const std::u16string& text) {
  {
    std::lock_guard lock(m_mutex);
    if (std::exchange(m_progressTextNext, false)) return;
  }
  m_console.Info(ToUtf8(text));
}

// The update's boxes only ever offer OK; its texts are the system's own and
// are shown as they stand.
MessageAnswer TerminalUi::MessageBox(const std::u16string& text, const std::u16string& /*caption*/,
                                     MessageIcon /*icon*/, MessageButtons buttons) {
  m_console.Message(ToUtf8(text));
  return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}

void TerminalUi::OnProgress(const SUpdateProgress& progress) {
  {
    std::lock_guard lock(m_mutex);
    m_progressTextNext = progress.percentChanged;
  }
  m_progress.OnProgress(progress);
}

bool TerminalUi::WaitUntil(const std::function<bool()>& done,
                           std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    // `done` reads the link, never this object: it runs without the lock.
    const std::uint64_t seen = m_wakeCount;
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (m_wakeCount == seen &&
        m_wake.wait_until(lock, deadline, [&] { return m_wakeCount != seen; }) == false) {
      lock.unlock();
      return done();
    }
  }
}

void TerminalUi::Wake() {
  {
    std::lock_guard lock(m_mutex);
    ++m_wakeCount;
  }
  m_wake.notify_all();
}

}  // namespace deza::cli
