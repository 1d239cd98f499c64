#include "cli/Interrupt.h"

#include <windows.h>
#include <winternl.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/win32/ConsoleControl.h"

namespace deza::cli {

namespace {

// Told when a session end has been dealt with; shared with the handler that
// waits for it, which may outlive the watcher.
struct SessionEndDone {
  void Set() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    cv.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [this] { return done; });
  }

  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

}  // namespace

// The console runs the control handler on a thread of its own; the handler
// only counts the Ctrl-C and wakes the watcher, which calls back in order.
struct InterruptWatcher::Impl {
  void Watch() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return pending > 0 || !sessionEnds.empty() || quit; });
      if (quit) return;
      if (!sessionEnds.empty()) {
        // The session end goes first: a Ctrl-C queued before it changes nothing.
        std::vector<std::shared_ptr<SessionEndDone>> ends;
        ends.swap(sessionEnds);
        lock.unlock();
        onSessionEnd();
        for (const auto& end : ends) end->Set();
        lock.lock();
        continue;
      }
      --pending;
      lock.unlock();
      onInterrupt();
      lock.lock();
    }
  }

  std::shared_ptr<SessionEndDone> PostSessionEnd() {
    auto done = std::make_shared<SessionEndDone>();
    {
      std::lock_guard lock(mutex);
      sessionEnds.push_back(done);
    }
    wake.notify_one();
    return done;
  }

  void Post() {
    {
      std::lock_guard lock(mutex);
      ++pending;
    }
    wake.notify_one();
  }

  std::function<void()> onInterrupt;
  std::function<void()> onSessionEnd;
  std::vector<std::shared_ptr<SessionEndDone>> sessionEnds;
  // The hidden window that hears of log-off and shutdown, and its thread.
  std::thread windowThread;
  HWND window = nullptr;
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

bool EndsTheSession(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

}  // namespace

BOOL WINAPI OnConsoleControl(DWORD event) {
  // Ctrl-Break keeps its default: the process ends.
  if (event == CTRL_C_EVENT) {
    std::lock_guard lock(g_installedMutex);
    if (g_installed == nullptr) return FALSE;
    g_installed->Post();
    return TRUE;
  }
  if (!EndsTheSession(event)) return FALSE;
  std::shared_ptr<SessionEndDone> done;
  {
    std::lock_guard lock(g_installedMutex);
    if (g_installed == nullptr || !g_installed->onSessionEnd) return FALSE;
    done = g_installed->PostSessionEnd();
  }
  // Returning lets Windows end the process at once: the watcher stops the
  // transfer and ends the process itself, within the time Windows allows.
  done->WaitFor(kSessionEndWait);
  return TRUE;
}

namespace {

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

// Windows counts a console program that loads user32 (deza.exe does, through
// SetupAPI and the shell) as a windowed one: log-off and shutdown then reach
// it not as console events but as WM_ENDSESSION to its top-level windows. A
// hidden window hears them and treats them as those events.
LRESULT CALLBACK SessionWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      return TRUE;  // the console program does not hold the session up
    case WM_ENDSESSION:
      if (wParam != FALSE) OnConsoleControl((lParam & ENDSESSION_LOGOFF) != 0 ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, msg, wParam, lParam);
  }
}

HWND CreateSessionWindow() {
  static const ATOM kClass = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = SessionWindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kSessionWindowClass;
    return ::RegisterClassW(&wc);
  }();
  if (kClass == 0) return nullptr;
  // Top-level, never shown: a message-only window would not be asked.
  return ::CreateWindowExW(0, kSessionWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                           ::GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

bool ProcessIgnoresCtrlC() { return CtrlCIgnored(); }

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt, std::function<void()> onSessionEnd)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->onInterrupt = std::move(onInterrupt);
  m_impl->onSessionEnd = std::move(onSessionEnd);
  m_impl->ctrlCWasIgnored = CtrlCIgnored();
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->Watch(); });
  {
    std::lock_guard lock(g_installedMutex);
    g_installed = m_impl.get();
  }
  if (m_impl->onSessionEnd) {
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    m_impl->windowThread = std::thread([made = std::move(made)]() mutable {
      const HWND hwnd = CreateSessionWindow();
      made.set_value(hwnd);
      if (hwnd == nullptr) return;
      MSG msg;
      while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    });
    m_impl->window = window.get();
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
  // A session end that came too late for the watcher: the run is over.
  for (const auto& end : m_impl->sessionEnds) end->Set();
  if (m_impl->window != nullptr) ::PostMessageW(m_impl->window, WM_CLOSE, 0, 0);
  if (m_impl->windowThread.joinable()) m_impl->windowThread.join();
}

}  // namespace deza::cli
