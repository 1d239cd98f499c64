// The Win32 main window end to end under wine: the real dialog from its
// template, driven with the messages a user's clicks and menu picks send,
// its controls read back with their own messages. The shipped product
// database and firmware sit beside the test program; the device simulator
// (a Linux deza-sim) plays the device on a pseudo-terminal mapped to the COM
// port named in DEZA_TEST_PORT. Boxes are answered through the window's
// message-box hook.
#pragma once

#include <gtest/gtest.h>

#include "app/win32/VelbrookVevaroOrsanUsbDezaDlg.h"

#include <commctrl.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/win32/resource.h"
#include "link/SerialChannel.h"
#include "link/Text.h"
#include "tests/app/win32/Pump.h"
#include "tests/support/TestSupport.h"

namespace deza::win32test {

using namespace deza::win32;

struct SBox {
  std::wstring text;
  std::wstring caption;
  UINT type;
  bool windowGone;  // shown after the main window was destroyed
};

struct SStatus {
  std::wstring text;
  bool deviceMenuEnabled;
};

inline std::wstring TextOf(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, s.data(), n + 1);
  s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return s;
}

inline std::vector<std::wstring> Entries(HWND combo) {
  std::vector<std::wstring> list;
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT n = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<std::size_t>(n));
    list.push_back(s);
  }
  return list;
}

// The selected entry's text, "" when none.
inline std::wstring SelectedEntry(HWND combo) {
  const LRESULT at = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (at == CB_ERR) return L"";
  return Entries(combo).at(static_cast<std::size_t>(at));
}

// The pixels of a bitmap as 32-bit values, for comparing faces.
inline std::vector<std::uint32_t> Pixels(HBITMAP bitmap, int* width = nullptr, int* height = nullptr) {
  BITMAP bm{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof bm, &bm) == 0) return {};
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = bm.bmWidth;
  bi.bmiHeader.biHeight = -bm.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(bm.bmWidth) * static_cast<std::size_t>(bm.bmHeight));
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, bitmap, 0, static_cast<UINT>(bm.bmHeight), px.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  for (auto& p : px) p &= 0xFFFFFF;
  if (width) *width = bm.bmWidth;
  if (height) *height = bm.bmHeight;
  return px;
}

inline std::vector<std::uint32_t> ResourcePixels(int id) {
  HBITMAP b = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id));
  auto px = Pixels(b);
  DeleteObject(b);
  return px;
}

// The COM port of the simulator, as a device path; empty without one.
inline std::string SimPort() {
  const char* port = std::getenv("DEZA_TEST_PORT");
  if (port == nullptr || *port == '\0') return {};
  return PlatformDevicePath(FromUtf8(port));
}

class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override { Close(); }

  // The window as the program opens it, on the simulator's port (or on one
  // where no device answers), shown. False when it ended at start-up.
  bool Open(std::u16string appDir = {}) {
    SDlgOptions options;
    options.appDir = std::move(appDir);
    options.appName = u"VelbrookVevaroOrsanUsbDeza";
    options.fixedPort = SimPort().empty() ? std::string("\\\\.\\COM199") : SimPort();
    options.historyDir = m_historyDir;
    options.saveFile = m_saveFile;
    options.messageBox = [this](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
      m_boxes.push_back({text, caption, type, owner == nullptr});
      if (m_onBox) m_onBox();
      if ((type & 0xF) == MB_YESNO) {
        if (m_answers.empty()) return IDNO;
        const int a = m_answers.front();
        m_answers.pop_front();
        return a;
      }
      return IDOK;
    };
    m_dlg = std::make_unique<CVelbrookVevaroOrsanUsbDezaDlg>(std::move(options));
    // A window ended during its initialisation is gone by now, whatever
    // the creation returned.
    if (!m_dlg->CreateModeless() || m_dlg->GetSafeHwnd() == nullptr) return false;
    m_hwnd = m_dlg->GetSafeHwnd();
    ShowWindow(m_hwnd, SW_SHOWNORMAL);
    // Every status text the window is given, with the Device menu's state.
    SetWindowSubclass(Item(IDC_STATUS_TEXT), &WindowTest::StatusProc, 1, reinterpret_cast<DWORD_PTR>(this));
    Pump();
    return true;
  }

  // The window closed the way the program closes it: the dialog ends, the
  // window goes, then shutdown.
  void Close() {
    if (!m_dlg) return;
    if (m_dlg->GetSafeHwnd() != nullptr) m_dlg->EndDialog(IDCANCEL);
    m_dlg->Shutdown();
    m_dlg.reset();
  }

  HWND Item(int id) const { return GetDlgItem(m_hwnd, id); }
  std::wstring Text(int id) const { return TextOf(Item(id)); }
  std::wstring Status() const { return Text(IDC_STATUS_TEXT); }

  void Command(int id) { SendMessageW(m_hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0); }
  // A click on a button, through the button's own mouse handling.
  void Click(int id) { SendMessageW(Item(id), BM_CLICK, 0, 0); }

  // A key pressed in a list's text field, through the dialog manager as the
  // program's message loop hands it over (Escape is IDCANCEL, Enter IDOK).
  void KeyInList(int list, WPARAM key) {
    HWND field = FindWindowExW(Item(list), nullptr, L"Edit", nullptr);
    MSG msg{field != nullptr ? field : Item(list), WM_KEYDOWN, key, 0, 0, {}};
    IsDialogMessageW(m_hwnd, &msg);
    Pump();
  }

  bool MenuChecked(int id) const { return (GetMenuState(GetMenu(m_hwnd), id, MF_BYCOMMAND) & MF_CHECKED) != 0; }
  bool MenuEnabled(int id) const { return (GetMenuState(GetMenu(m_hwnd), id, MF_BYCOMMAND) & MF_GRAYED) == 0; }
  // The Device menu, and the connection check that goes off with it.
  bool DeviceMenuEnabled() const {
    return MenuEnabled(ID_DEVICE_ESC) && MenuEnabled(ID_DEVICE_PROGRAMCARD) && MenuEnabled(ID_DEVICE_FIXMODE) &&
           MenuEnabled(ID_HELP_CONNECTIONCHECK);
  }

  bool Identified() const { return m_dlg->Link().State() == DezaIdentified; }

  // The box shows the face `id`: the picture the control holds has that
  // bitmap's pixels.
  ::testing::AssertionResult ShowsFace(int box, int id) const {
    auto shown = reinterpret_cast<HBITMAP>(SendMessageW(Item(box), STM_GETIMAGE, IMAGE_BITMAP, 0));
    const auto got = Pixels(shown);
    if (got.empty()) return ::testing::AssertionFailure() << "box " << box << " shows no picture";
    if (got != ResourcePixels(id)) {
      return ::testing::AssertionFailure() << "box " << box << " does not show bitmap " << id << " (window says "
                                           << m_dlg->FaceOf(static_cast<StatusBox>(box)) << ")";
    }
    return ::testing::AssertionSuccess();
  }

  void ChooseEscAndWait() {
    Command(ID_DEVICE_ESC);
    ASSERT_TRUE(PumpUntil([&] { return Identified() && Status() == L"Please Select ESC Firmware"; }))
        << "status: " << ToUtf8(std::u16string(Status().begin(), Status().end()));
  }
  void ChooseCardAndWait() {
    Command(ID_DEVICE_PROGRAMCARD);
    ASSERT_TRUE(PumpUntil([&] { return Identified() && Status() == L"Please Select Program Card Firmware"; }));
  }

  std::vector<std::wstring> StatusTexts() const {
    std::vector<std::wstring> list;
    for (const SStatus& s : m_status) list.push_back(s.text);
    return list;
  }

  static LRESULT CALLBACK StatusProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self) {
    if (msg == WM_SETTEXT && lParam != 0) {
      auto* t = reinterpret_cast<WindowTest*>(self);
      t->m_status.push_back({reinterpret_cast<const wchar_t*>(lParam), t->DeviceMenuEnabled()});
    }
    return DefSubclassProc(hwnd, msg, wParam, lParam);
  }

  std::unique_ptr<CVelbrookVevaroOrsanUsbDezaDlg> m_dlg;
  HWND m_hwnd = nullptr;
  std::vector<SBox> m_boxes;
  std::deque<int> m_answers;
  std::function<void()> m_onBox;
  std::vector<SStatus> m_status;
  // Answers the save dialog; GetSaveFileNameW when empty.
  SaveFileHook m_saveFile;
  // The update history's folder: a fresh one, never the user's own.
  test::TempDir m_historyTemp;
  std::filesystem::path m_historyDir = m_historyTemp.path();
};

}  // namespace deza::win32test
