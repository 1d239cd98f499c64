// Starts an installed window program the way its Start-menu shortcut does,
// opens its About box from the system menu, and prints what the box shows:
//
//   installer_about_probe.exe PROGRAM [WORKING_FOLDER]
//
// Standard output, UTF-8, one line each:
//   title: <the About box's caption>
//   database: <the text of control 1007, the database version>
//
// The window is then asked to close and must end by itself. Exit code 0 when
// all of this happened, 1 (with the reason on standard error) when not.
#include <windows.h>

#include <cstdio>
#include <string>

#include "ProbeWindows.h"

namespace {

constexpr UINT kAboutCommand = 0x0010;  // the About item of the system menu
constexpr int kDbVersionControl = 1007;

int Fail(const char* what, HANDLE process) { return probe::Fail("about-probe", what, process); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: installer_about_probe PROGRAM [WORKING_FOLDER]\n");
    return 2;
  }
  DWORD pid = 0;
  HANDLE process = probe::Start(argv[1], argc > 2 ? argv[2] : nullptr, pid);
  if (process == nullptr) return Fail("the program did not start", nullptr);

  // The main window is unowned; the About box is owned by it.
  HWND main = probe::WaitForWindow(pid, process, [](HWND w) { return GetWindow(w, GW_OWNER) == nullptr; });
  if (main == nullptr) return Fail("no main window appeared", process);
  // Posted: the box is modal, so a sent command would not return until it closed.
  PostMessageW(main, WM_SYSCOMMAND, kAboutCommand, 0);
  HWND about = probe::WaitForWindow(pid, process, [main](HWND w) { return GetWindow(w, GW_OWNER) == main; });
  if (about == nullptr) return Fail("the system menu's About command opened no window", process);
  HWND version = GetDlgItem(about, kDbVersionControl);
  if (version == nullptr) return Fail("the About box has no control 1007", process);
  std::printf("title: %s\n", probe::Utf8(probe::TextOf(about)).c_str());
  std::printf("database: %s\n", probe::Utf8(probe::TextOf(version)).c_str());
  std::fflush(stdout);

  PostMessageW(about, WM_COMMAND, IDOK, 0);
  const ULONGLONG end = GetTickCount64() + probe::kWaitMs;
  while (IsWindow(about) && GetTickCount64() < end) Sleep(50);
  if (IsWindow(about)) return Fail("the About box did not close on OK", process);
  PostMessageW(main, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process, probe::kWaitMs) != WAIT_OBJECT_0) {
    return Fail("the window did not end after WM_CLOSE", process);
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  std::printf("exit: %lu\n", static_cast<unsigned long>(code));
  return 0;
}
