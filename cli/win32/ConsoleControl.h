// The console control handler deza.exe installs while it watches Ctrl-C, as
// a function a test can call: wine never sends the console's close, log-off
// or shutdown events.
#pragma once

#include <windows.h>

#include <chrono>

namespace deza::cli {

// How long the handler waits for the watcher to deal with the console
// closing, log-off or shutdown. Windows ends the process about 5 s after a
// close event whatever the handler does; the bound only keeps the handler
// from waiting for ever where it would not.
inline constexpr std::chrono::milliseconds kSessionEndWait{10000};

// The class of the hidden window through which log-off and shutdown reach a
// console program that Windows counts as windowed (WM_ENDSESSION).
inline constexpr wchar_t kSessionWindowClass[] = L"VelbrookVevaroOrsanUsbDezaSessionEnd";

// Ctrl-C: posted to the watcher, TRUE. The console closing, log-off and
// shutdown: posted to the watcher's session-end call, TRUE once that has
// returned (or the bound has passed); FALSE without a watcher or such a
// call. Anything else: FALSE, the default.
BOOL WINAPI OnConsoleControl(DWORD event);

}  // namespace deza::cli
