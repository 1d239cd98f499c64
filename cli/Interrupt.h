// Ctrl-C without doing work in the platform's handler: the handler only
// signals, and a watcher thread turns each Ctrl-C into a call of the given
// function, where anything may be done. One implementation per platform
// (cli/posix: SIGINT, and SIGHUP and SIGTERM for the session's end;
// cli/win32: the console control handler, which also tells of the console
// closing, log-off and shutdown).
#pragma once

#include <functional>
#include <memory>

namespace deza::cli {

// Whether Ctrl-C is ignored by the process as a whole (SIGINT ignored; on
// Windows, started in a new process group). The watcher takes Ctrl-C over
// regardless and leaves this as it found it.
bool ProcessIgnoresCtrlC();

class InterruptWatcher {
 public:
  // Takes Ctrl-C over until destroyed; `onInterrupt` runs on the watcher
  // thread once per Ctrl-C. `onSessionEnd` runs there, ahead of any Ctrl-C,
  // when the platform is about to end the process: on Windows the console
  // closing, log-off and shutdown, after which the process is killed a few
  // seconds later, so the platform's handler waits (bounded) for it to
  // return or to end the process; on POSIX the terminal closing (SIGHUP)
  // and shutdown (SIGTERM). Without it those events keep their default: the
  // process ends at once.
  explicit InterruptWatcher(std::function<void()> onInterrupt, std::function<void()> onSessionEnd = {});
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace deza::cli
