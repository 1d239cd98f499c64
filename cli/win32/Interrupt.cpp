#include "cli/Interrupt.h"

#include <windows.h>
#include <winternl.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace deza::cli {

// The console runs the control handler on a thread of its own; the handler
// only counts the Ctrl-C and wakes the watcher, which calls back in order.
struct InterruptWatcher::Impl {
  void Watch() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return pending > 0 || quit; });
      if (quit) return;
      --pending;
      lock.unlock();
      onInterrupt();
      lock.lock();
    }
  }

  void Post() {
    {
      std::lock_guard lock(mutex);
      ++pending;
    }
    wake.notify_one();
  }

  std::function<void()> onInterrupt;
  bool ctrlCWasIgnored = false;
  std::mutex mutex;
  std::condition_variable wake;
  int pending = 0;
  bool quit = false;
  std::thread thread;
};

namespace {

// The installed watcher, guarded: the handler may run while it goes away.
std::mutex g_installedMutex;
InterruptWatcher::Impl* g_installed = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  // Ctrl-Break, closing the window and logging off keep their default: the
  // process ends.
  if (event != CTRL_C_EVENT) return FALSE;
  std::lock_guard lock(g_installedMutex);
  if (g_installed == nullptr) return FALSE;
  g_installed->Post();
  return TRUE;
}

// Whether the process ignores Ctrl-C (started with CREATE_NEW_PROCESS_GROUP,
// or SetConsoleCtrlHandler(nullptr, TRUE)). No function tells; the flag lives
// in the process parameters, next to the console handle (the second pointer
// of the reserved block), on Windows as under wine.
bool CtrlCIgnored() {
  const PEB* peb = NtCurrentTeb()->ProcessEnvironmentBlock;
  if (peb == nullptr || peb->ProcessParameters == nullptr) return false;
  const auto consoleFlags = reinterpret_cast<ULONG_PTR>(peb->ProcessParameters->Reserved2[1]);
  return (consoleFlags & 1) != 0;
}

}  // namespace

bool ProcessIgnoresCtrlC() { return CtrlCIgnored(); }

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt) : m_impl(std::make_unique<Impl>()) {
  m_impl->onInterrupt = std::move(onInterrupt);
  m_impl->ctrlCWasIgnored = CtrlCIgnored();
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->Watch(); });
  {
    std::lock_guard lock(g_installedMutex);
    g_installed = m_impl.get();
  }
  // A program started with Ctrl-C ignored (CREATE_NEW_PROCESS_GROUP) gets
  // it back: the user expects Ctrl-C to reach the update.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  // Ctrl-C is ignored again if it was when the watcher took it over.
  if (m_impl->ctrlCWasIgnored) ::SetConsoleCtrlHandler(nullptr, TRUE);
  {
    std::lock_guard lock(g_installedMutex);
    g_installed = nullptr;
  }
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->quit = true;
  }
  m_impl->wake.notify_one();
  m_impl->thread.join();
}

}  // namespace deza::cli
