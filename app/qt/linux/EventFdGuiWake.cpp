// The GUI thread is woken through an eventfd that its event loop watches:
// nothing of Qt's is made on one thread and freed on the other.
#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QtGlobal>

#include <cstdint>

#include "app/qt/GuiWake.h"
#include "link/posix/UniqueFd.h"

namespace deza {

namespace {

class CEventFdGuiWake : public IGuiWake {
 public:
  explicit CEventFdGuiWake(std::function<void()> onWake)
      : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_onWake(std::move(onWake)) {
    if (!m_fd) qFatal("EventFdGuiWake: eventfd failed");
    m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
      std::uint64_t count = 0;
      // Reading resets the counter; however many wake-ups came, one call serves them.
      [[maybe_unused]] const ssize_t n = ::read(m_fd.get(), &count, sizeof count);
      m_onWake();
    });
  }

  void Wake() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fd.get(), &one, sizeof one);
  }

 private:
  UniqueFd m_fd;
  std::function<void()> m_onWake;
  // Declared after the descriptor, so it goes before the descriptor it watches.
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace

std::unique_ptr<IGuiWake> MakeGuiWake(std::function<void()> onWake) {
  return std::make_unique<CEventFdGuiWake>(std::move(onWake));
}

}  // namespace deza
