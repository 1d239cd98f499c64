// Runs a setup program with its pages, as a user does, up to the box it
// shows when a program of the product is running, and answers it Cancel:
//
//   installer_prompt_probe.exe SETUP
//
// Standard output, UTF-8, one line each:
//   box: <the box's text, its line breaks as \n>
//   buttons: <"retry" and "cancel" for each button the box has>
//   exit: <the setup program's exit code>
//
// Exit code 0 when all of this happened, 1 (with the reason on standard
// error) when not: no box came, or the setup program did not end.
#include <windows.h>

#include <cstdio>
#include <string>

#include "ProbeWindows.h"

namespace {

constexpr int kMessageBoxText = 0xFFFF;

std::string Escaped(const std::wstring& text) {
  std::string out;
  for (const char c : probe::Utf8(text)) {
    if (c == '\r') continue;
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out;
}

int Fail(const char* what, HANDLE process) { return probe::Fail("prompt-probe", what, process); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: installer_prompt_probe SETUP\n");
    return 2;
  }
  DWORD pid = 0;
  HANDLE process = probe::Start(argv[1], nullptr, pid);
  if (process == nullptr) return Fail("the setup program did not start", nullptr);

  // The setup's own window has no message-box text control; the box has one.
  HWND main = probe::WaitForWindow(pid, process, [](HWND w) { return GetDlgItem(w, kMessageBoxText) == nullptr; });
  if (main == nullptr) return Fail("no setup window appeared", process);
  // The folder page's Install button.
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(main, IDOK)));
  HWND box = probe::WaitForWindow(pid, process,
                                  [main](HWND w) { return w != main && GetDlgItem(w, kMessageBoxText) != nullptr; });
  if (box == nullptr) return Fail("no box appeared after Install", process);
  std::printf("box: %s\n", Escaped(probe::TextOf(GetDlgItem(box, kMessageBoxText))).c_str());
  std::printf("buttons:%s%s\n", GetDlgItem(box, IDRETRY) != nullptr ? " retry" : "",
              GetDlgItem(box, IDCANCEL) != nullptr ? " cancel" : "");
  std::fflush(stdout);

  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  // Cancel ends the setup program by itself.
  if (WaitForSingleObject(process, probe::kWaitMs) != WAIT_OBJECT_0) {
    return Fail("the setup program did not end", process);
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  std::printf("exit: %lu\n", static_cast<unsigned long>(code));
  return 0;
}
