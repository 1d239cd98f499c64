// Takes pictures of the Win32 window in its main states (start, ESC
// identified, an ESC update under way, the About box, the connection check
// in Program Card mode, which the ESC does not answer) against the simulated
// ESC on the COM port named in DEZA_TEST_PORT, reading them back from the
// screen. Writes 32-bit BMP files into the folder given as its argument;
// scripts/screenshots-windows turns them into PNGs.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/win32/VelbrookVevaroOrsanUsbDezaDlg.h"
#include "app/win32/GdiHandles.h"
#include "app/win32/resource.h"
#include "link/SerialChannel.h"
#include "link/Text.h"
#include "tests/app/win32/Dib.h"
#include "tests/app/win32/Pump.h"

using namespace deza;
using namespace deza::win32;
using deza::win32test::PumpUntil;

namespace {

std::wstring g_outDir;

void Settle() {
  PumpUntil([] { return false; }, 400);
}

std::wstring TextOf(HWND hwnd) {
  wchar_t buf[512] = {};
  GetWindowTextW(hwnd, buf, 512);
  return buf;
}

// Copies the window's rectangle from the screen into `name`.bmp.
bool Capture(HWND hwnd, const wchar_t* name) {
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME | RDW_UPDATENOW);
  Settle();
  RECT r{};
  GetWindowRect(hwnd, &r);
  const test::Dib dib(r.right - r.left, r.bottom - r.top);
  {
    const WindowDc screen(nullptr);
    const UniqueMemoryDc mem(screen.Get());
    const SelectedObject selected(mem.Get(), dib.bitmap.Get());
    BitBlt(mem.Get(), 0, 0, dib.width, dib.height, screen.Get(), r.left, r.top, SRCCOPY);
    GdiFlush();
  }

  const std::wstring path = g_outDir + L"\\" + name + L".bmp";
  FILE* f = _wfopen(path.c_str(), L"wb");
  bool ok = f != nullptr;
  if (ok) {
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof dib.info.bmiHeader;
    fh.bfSize = fh.bfOffBits + dib.ByteSize();
    ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 &&
         std::fwrite(&dib.info.bmiHeader, sizeof dib.info.bmiHeader, 1, f) == 1 &&
         std::fwrite(dib.bits, dib.ByteSize(), 1, f) == 1;
    std::fclose(f);
  }
  std::fprintf(stderr, "%ls: %s\n", path.c_str(), ok ? "written" : "FAILED");
  return ok;
}

HWND g_main = nullptr;
bool g_aboutShot = false;

void CALLBACK ShootAbout(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = GetLastActivePopup(g_main);
  if (box == nullptr || box == g_main || !IsWindowVisible(box)) return;
  KillTimer(nullptr, timer);
  g_aboutShot = Capture(box, L"window-win-about");
  SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

bool g_checkShot = false;

// Waits in the check dialog's loop for the findings, then takes them.
void CALLBACK ShootCheck(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = GetLastActivePopup(g_main);
  if (box == nullptr || box == g_main || !IsWindowVisible(box)) return;
  if (TextOf(GetDlgItem(box, IDC_CHECK_STATUS)) == L"Checking the connection...") return;
  KillTimer(nullptr, timer);
  g_checkShot = Capture(box, L"window-win-connection-check");
  SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDCANCEL)));
}

int Fail(const char* what) {
  std::fprintf(stderr, "screenshots: %s\n", what);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Fail("usage: win32app_screenshots OUTDIR [--scaled NAME]");
  g_outDir = argv[1];
  // With --scaled NAME, only the ESC identified, as NAME: the picture of the
  // window at the DPI the wine prefix was set to.
  const wchar_t* scaledName = argc == 4 && std::wstring(argv[2]) == L"--scaled" ? argv[3] : nullptr;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);

  SDlgOptions options;
  const char* port = std::getenv("DEZA_TEST_PORT");
  options.fixedPort = PlatformDevicePath(FromUtf8(port != nullptr ? port : "COM5"));
  options.messageBox = [](HWND, const std::wstring& text, const std::wstring&, UINT) {
    std::fprintf(stderr, "box: %ls\n", text.c_str());
    return IDOK;
  };
  CVelbrookVevaroOrsanUsbDezaDlg dlg(options);
  if (!dlg.CreateModeless() || dlg.GetSafeHwnd() == nullptr) return Fail("the window did not open");
  HWND hwnd = dlg.GetSafeHwnd();
  g_main = hwnd;
  SetWindowPos(hwnd, HWND_TOP, 16, 16, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  Settle();
  int failed = 0;
  if (scaledName == nullptr) failed += !Capture(hwnd, L"window-win-start");

  SendMessageW(hwnd, WM_COMMAND, ID_DEVICE_ESC, 0);
  HWND status = GetDlgItem(hwnd, IDC_STATUS_TEXT);
  if (!PumpUntil([&] { return TextOf(status) == L"Please Select ESC Firmware"; }, 30000)) {
    return Fail("the ESC was not identified");
  }
  HWND list = GetDlgItem(hwnd, IDC_ESC_FIRMWARE);
  const LRESULT at = SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"VX60_V22"));
  if (scaledName != nullptr) {
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    Settle();
    failed += !Capture(hwnd, scaledName);
    dlg.EndDialog(IDCANCEL);
    dlg.Shutdown();
    return failed == 0 ? 0 : 1;
  }
  failed += !Capture(hwnd, L"window-win-esc-identified");

  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
  SendMessageW(GetDlgItem(hwnd, IDC_ESC_SAVE), BM_CLICK, 0, 0);
  // About a third of the way through.
  if (!PumpUntil(
          [&] {
            const std::wstring t = TextOf(status);
            const auto dot = t.find(L". ");
            return t.rfind(L"ESC Firmware Save", 0) == 0 && dot != std::wstring::npos && t.back() == L'%' &&
                   std::stoi(t.substr(dot + 2)) >= 30;
          },
          60000)) {
    return Fail("the update did not get under way");
  }
  failed += !Capture(hwnd, L"window-win-esc-update");
  PumpUntil([&] { return !dlg.Updater().WorkerRunning(); }, 120000);

  SetTimer(nullptr, 0, 100, &ShootAbout);
  SendMessageW(hwnd, WM_COMMAND, ID_HELP_ABOUT, 0);
  failed += !g_aboutShot;

  SendMessageW(hwnd, WM_COMMAND, ID_DEVICE_PROGRAMCARD, 0);
  Settle();
  SetTimer(nullptr, 0, 100, &ShootCheck);
  SendMessageW(hwnd, WM_COMMAND, ID_HELP_CONNECTIONCHECK, 0);
  failed += !g_checkShot;

  dlg.EndDialog(IDCANCEL);
  dlg.Shutdown();
  return failed == 0 ? 0 : 1;
}
