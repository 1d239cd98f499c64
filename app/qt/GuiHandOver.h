// The hand-over from the monitor and worker threads to the Qt GUI thread:
// the toolkit-free queue of the window layer, woken through the platform's
// GUI wake-up. Once closed, every hand-over is a no-op and waiting callers
// are released without running: a thread never stays blocked on a GUI
// thread that has stopped serving it.
#pragma once

#include <functional>
#include <memory>

#include "app/qt/GuiWake.h"
#include "window/HandOver.h"

namespace deza {

class CGuiHandOver {
 public:
  // Lives on the thread that constructs it (the GUI thread).
  CGuiHandOver();
  ~CGuiHandOver();

  // See CHandOver: runs `work` on the GUI thread and waits for it.
  bool Run(const std::function<void()>& work) { return m_handOver.Run(work); }
  // Queues `work` for the GUI thread and returns at once.
  void Post(std::function<void()> work) { m_handOver.Post(std::move(work)); }
  // From the GUI thread: no further hand-over runs; waiting callers return.
  void Close() { m_handOver.Close(); }
  bool IsClosed() const { return m_handOver.IsClosed(); }

 private:
  // The wake-up is made first and goes last: it refers to the queue.
  std::unique_ptr<IGuiWake> m_wake;
  CHandOver m_handOver;
};

}  // namespace deza
