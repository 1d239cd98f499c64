// The system ending the session under the window. Each platform tells it its
// own way (app/qt/linux: SIGTERM at shutdown or log-off, SIGHUP when the
// terminal the window was started from closes); without a watch those end
// the process at once, in the middle of a record if an update runs.
#pragma once

#include <functional>
#include <memory>

namespace deza {

class ISessionEndWatch {
 public:
  virtual ~ISessionEndWatch() = default;
};

// Made on the GUI thread; `onEnd` runs there, from its event loop, once per
// signal. While the watch lives the signals no longer end the process by
// themselves; destroyed, it puts back what was there before.
std::unique_ptr<ISessionEndWatch> WatchSessionEnd(std::function<void()> onEnd);

}  // namespace deza
