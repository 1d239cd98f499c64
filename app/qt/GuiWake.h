// Wakes the GUI thread from any other thread. Each front end's platform has
// its own way (app/qt/linux: an eventfd the event loop watches).
#pragma once

#include <functional>
#include <memory>

namespace deza {

class IGuiWake {
 public:
  virtual ~IGuiWake() = default;
  // Callable from any thread. The GUI thread's event loop then runs the
  // handler at least once; wake-ups that come before it runs may be served
  // by one call.
  virtual void Wake() = 0;
};

// Made on the GUI thread; `onWake` runs there. Destroyed on the GUI thread,
// after which it runs no more.
std::unique_ptr<IGuiWake> MakeGuiWake(std::function<void()> onWake);

}  // namespace deza
