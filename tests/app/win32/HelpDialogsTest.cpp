// The Help menu's dialogs in the Win32 window under wine: the connection
// check dialog with a report handed to it (serial discovery under wine needs
// a COM mapping) and once from the menu against the real session, the
// update history read from a real history file, and the bug report written
// where the save dialog says.
#include "tests/app/win32/WindowFixture.h"

#include <cstring>
#include <fstream>

#include "app/win32/HelpDialogs.h"
#include "history/UpdateHistory.h"

namespace deza::win32test {
namespace {

// bridge defaults to empty. Findings built without one print no bridge line in the report below.
SFinding Finding(const char* id, const char* seen, const char* fix, const char* command, const char* bridge = "") {
  SFinding f;
  f.id = id;
  f.seen = seen;
  f.fix = fix;
  f.command = command;
  f.bridge = bridge;
  return f;
}

// What the clipboard holds as Unicode text.
std::wstring ClipboardText() {
  // A failed open returns a marker text rather than an empty string, so a failing comparison shows
  // why.
  std::wstring text;
  if (!OpenClipboard(nullptr)) return L"<clipboard not opened>";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
    if (const auto* at = static_cast<const wchar_t*>(GlobalLock(data)); at != nullptr) {
      text = at;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// size+1 wide characters are allocated so that the terminating null is copied too. After
// SetClipboardData the memory belongs to the clipboard.
void PutOnClipboard(const std::wstring& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
}

bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// This sends the same WM_COMMAND a clicked button sends its dialog, so the handler runs before
// Press returns.
void Press(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// A check dialog whose checks are started by the test: it keeps each
// `done` and says whether the session would have started.
struct SFakeChecks {
  // done collects every completion callback. The test calls done[i] to deliver report i at a
  // moment it picks.
  std::vector<std::function<void(const SCheckReport&)>> done;
  bool refuse = false;
  CheckStarter Starter() {
    return [this](std::function<void(const SCheckReport&)> d) {
      // When refuse is set, the callback is dropped, and false tells the dialog the check did not
      // start.
      if (refuse) return false;
      done.push_back(std::move(d));
      return true;
    };
  }
};

TEST(HelpDialogs, CheckDialogShowsTheFindingsAndCopiesTheReportAsPlainText) {
  SFakeChecks checks;
  auto dlg = std::make_unique<CConnectionCheckDlg>(checks.Starter());
  // The dialog is modeless, so the test drives it from its own code without a modal loop.
  ASSERT_TRUE(dlg->CreateModeless(nullptr));
  HWND h = dlg->GetSafeHwnd();
  Pump();
  EXPECT_EQ(TextOf(h), L"Connection check");
  EXPECT_EQ(TextOf(GetDlgItem(h, IDC_CHECK_STATUS)), L"Checking the connection...");
  EXPECT_EQ(TextOf(GetDlgItem(h, IDC_CHECK_REPORT)), L"");
  EXPECT_FALSE(Enabled(h, IDC_CHECK_AGAIN)) << "one check at a time";
  EXPECT_FALSE(Enabled(h, IDC_CHECK_COPY)) << "nothing to copy yet";
  // Creating the dialog starts exactly one check.
  ASSERT_EQ(checks.done.size(), 1u);

  SCheckReport report;
  report.ok = false;
  report.findings = {
      Finding("no-answer", "COM5 opens, but the device does not answer the ESC keep-alive.",
              "Connect the ESC's battery, then check again.", ""),
      Finding("driver", "The CP210x driver 6.7.6 is installed.", "Nothing to do.", "pnputil /enum-drivers")};
  // The report is shown with findings numbered from 1, and the first carries "Do this first:". A
  // Command line appears only for a non-empty command, lines end in CRLF, and a blank line
  // separates findings.
  checks.done[0](report);
  const std::wstring findings =
      L"1. Do this first: COM5 opens, but the device does not answer the ESC keep-alive.\r\n"
      L"   Fix: Connect the ESC's battery, then check again.\r\n"
      L"\r\n"
      L"2. The CP210x driver 6.7.6 is installed.\r\n"
      L"   Fix: Nothing to do.\r\n"
      L"   Command: pnputil /enum-drivers\r\n";
  EXPECT_EQ(TextOf(GetDlgItem(h, IDC_CHECK_STATUS)), L"The device did not answer. Start with the first finding below.");
  EXPECT_EQ(TextOf(GetDlgItem(h, IDC_CHECK_REPORT)), findings);
  // Selectable, not editable: the commands are there to be copied.
  const LONG style = GetWindowLongW(GetDlgItem(h, IDC_CHECK_REPORT), GWL_STYLE);
  // The style must be read-only and multi-line, so the text can be selected but not changed.
  EXPECT_NE(style & ES_READONLY, 0);
  EXPECT_NE(style & ES_MULTILINE, 0);
  EXPECT_TRUE(Enabled(h, IDC_CHECK_AGAIN));
  ASSERT_TRUE(Enabled(h, IDC_CHECK_COPY));

  // Other text goes on the clipboard first, so the copy is shown to replace it.
  PutOnClipboard(L"something else");
  Press(h, IDC_CHECK_COPY);
  // The copied text is the status line, a blank line, then the findings exactly as shown.
  EXPECT_EQ(ClipboardText(), L"The device did not answer. Start with the first finding below.\r\n\r\n" + findings);

  // Check again: the running line, the old findings gone, a second check.
  Press(h, IDC_CHECK_AGAIN);
  // Check again starts a second check and clears the report and the copy button until the new
  // report arrives.
  EXPECT_EQ(checks.done.size(), 2u);
  EXPECT_EQ(TextOf(GetDlgItem(h, IDC_CHECK_STATUS)), L"Checking the connection...");
  EXPECT_EQ(TextOf(GetDlgItem(h, IDC_CHECK_REPORT)), L"");
  EXPECT_FALSE(Enabled(h, IDC_CHECK_COPY));
  SCheckReport fine;
  fine.ok = true;
  checks.done[1](fine);
  EXPECT_EQ(TextOf(GetDlgItem(h, IDC_CHECK_STATUS)), L"The device answered: the connection works.");
  Press(h, IDC_CHECK_COPY);
  // With no findings, the copy holds only the status line and a CRLF.
  EXPECT_EQ(ClipboardText(), L"The device answered: the connection works.\r\n");

  // A check the session refuses says why and can be asked for again.
  checks.refuse = true;
  // A refused start shows the refusal as the status and keeps Check again enabled.
  Press(h, IDC_CHECK_AGAIN);
  EXPECT_EQ(TextOf(GetDlgItem(h, IDC_CHECK_STATUS)),
            L"The check cannot run while an update or another check is running. Please try again when it has "
            L"finished.");
  EXPECT_TRUE(Enabled(h, IDC_CHECK_AGAIN));

  // A report that comes after the dialog has gone is dropped.
  checks.refuse = false;
  Press(h, IDC_CHECK_AGAIN);
  ASSERT_EQ(checks.done.size(), 3u);
  Press(h, IDCANCEL);
  // Cancel destroys the window, so GetSafeHwnd returns null.
  EXPECT_EQ(dlg->GetSafeHwnd(), nullptr);
  // The third check's report arrives after the window is gone. This call must return without
  // touching a window.
  checks.done[2](report);
  dlg.reset();
  Pump();
}

// ---- From the main window ----------------------------------------------------

struct SDialogSeen {
  // One record is filled by a timer reader per opened dialog. opened stays false if the reader
  // never got its data.
  bool opened = false;
  std::wstring title;
  std::wstring status;
  std::wstring report;
  std::wstring clipboard;
  bool emptyLineShown = false;
  std::wstring emptyLine;
  bool listShown = false;
  std::vector<std::wstring> headers;
  std::vector<std::vector<std::wstring>> rows;
};

// A TIMERPROC gets no user pointer, so OpenModal hands the record and owner over through these. It
// sets them before the dialog opens and clears g_seen after.
SDialogSeen* g_seen = nullptr;
HWND g_owner = nullptr;

// Runs inside the check dialog's modal loop: waits for the report, copies
// it, reads everything and closes the dialog.
void CALLBACK ReadCheckAndClose(HWND, UINT, UINT_PTR timer, DWORD) {
  // While no popup is up, GetLastActivePopup returns the owner itself, so the tick returns and
  // waits for the dialog.
  HWND box = GetLastActivePopup(g_owner);
  if (box == nullptr || box == g_owner) return;
  // The check is still running, so the next tick tries again.
  if (TextOf(GetDlgItem(box, IDC_CHECK_STATUS)) == L"Checking the connection...") return;
  // The timer is killed before Copy and Cancel are pressed, so no later tick reads a closing
  // dialog.
  KillTimer(nullptr, timer);
  g_seen->opened = true;
  g_seen->title = TextOf(box);
  g_seen->status = TextOf(GetDlgItem(box, IDC_CHECK_STATUS));
  g_seen->report = TextOf(GetDlgItem(box, IDC_CHECK_REPORT));
  Press(box, IDC_CHECK_COPY);
  g_seen->clipboard = ClipboardText();
  Press(box, IDCANCEL);
}

// Reads one cell through a 256-character buffer. Longer texts are cut.
std::wstring ItemText(HWND list, int row, int column) {
  wchar_t buf[256] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = buf;
  item.cchTextMax = 256;
  // The text is read through the LVITEMW that points at buf.
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return buf;
}

void CALLBACK ReadHistoryAndClose(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = GetLastActivePopup(g_owner);
  if (box == nullptr || box == g_owner) return;
  KillTimer(nullptr, timer);
  g_seen->opened = true;
  g_seen->title = TextOf(box);
  HWND empty = GetDlgItem(box, IDC_HISTORY_EMPTY);
  HWND list = GetDlgItem(box, IDC_HISTORY_LIST);
  g_seen->emptyLineShown = IsWindowVisible(empty) != FALSE;
  g_seen->emptyLine = TextOf(empty);
  g_seen->listShown = IsWindowVisible(list) != FALSE;
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  // The column count comes from the list's header, and each row is then read cell by cell across
  // those columns.
  const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  for (int c = 0; c < columns; ++c) {
    wchar_t buf[64] = {};
    HDITEMW hd{};
    hd.mask = HDI_TEXT;
    hd.pszText = buf;
    hd.cchTextMax = 64;
    SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&hd));
    g_seen->headers.push_back(buf);
  }
  const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int r = 0; r < rows; ++r) {
    std::vector<std::wstring> row;
    for (int c = 0; c < columns; ++c) row.push_back(ItemText(list, r, c));
    g_seen->rows.push_back(row);
  }
  Press(box, IDCANCEL);
}

SDialogSeen OpenModal(HWND main, int command, TIMERPROC reader) {
  SDialogSeen seen;
  g_seen = &seen;
  g_owner = main;
  // A thread timer with no window fires in whatever message loop runs. That includes the dialog's
  // modal loop, which the SendMessage below enters.
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, reader);
  SendMessageW(main, WM_COMMAND, MAKEWPARAM(command, 0), 0);  // returns when the dialog has ended
  KillTimer(nullptr, timer);
  g_seen = nullptr;
  return seen;
}

TEST_F(WindowTest, ConnectionCheckFromTheHelpMenuRunsAgainstTheSession) {
  ASSERT_TRUE(Open());
  // No device answers on the window's port here.
  const SDialogSeen seen = OpenModal(m_hwnd, ID_HELP_CONNECTIONCHECK, &ReadCheckAndClose);
  // opened stays false if the status never left its running text while the timer was polling.
  ASSERT_TRUE(seen.opened) << "the check never reported";
  EXPECT_EQ(seen.title, L"Connection check");
  EXPECT_EQ(seen.status, L"The device did not answer. Start with the first finding below.");
  // One block for the window's port, the first finding marked.
  EXPECT_EQ(seen.report.rfind(L"Bridge \\\\.\\COM199:\r\n1. Do this first: ", 0), 0u)
      << ToUtf8(std::u16string(seen.report.begin(), seen.report.end()));
  // The clipboard holds the status and a CRLF. A non-empty report adds a blank line and the report
  // after that.
  EXPECT_EQ(seen.clipboard, seen.status + L"\r\n" + (seen.report.empty() ? L"" : L"\r\n" + seen.report));
  // The monitor goes on after the check.
  EXPECT_TRUE(m_dlg->Link().MonitorRunning());
}

// ended is set equal to started, and front_end is fixed, so only the shown columns differ between
// runs.
SHistoryRow HistoryRun(const char16_t* started, const char16_t* device, const char16_t* before, const char16_t* after,
                const char16_t* outcome) {
  SHistoryRow row;
  row.started = started;
  row.ended = started;
  row.front_end = u"window";
  row.device = device;
  row.firmware_before = before;
  row.firmware_after = after;
  row.outcome = outcome;
  return row;
}

TEST_F(WindowTest, UpdateHistorySaysSoWhenEmptyAndListsTheRunsNewestFirst) {
  ASSERT_TRUE(Open());
  const SDialogSeen empty = OpenModal(m_hwnd, ID_HELP_UPDATEHISTORY, &ReadHistoryAndClose);
  ASSERT_TRUE(empty.opened);
  EXPECT_EQ(empty.title, L"Update history");
  EXPECT_TRUE(empty.emptyLineShown);
  EXPECT_EQ(empty.emptyLine, L"No updates have been recorded yet.");
  EXPECT_FALSE(empty.listShown);

  {
    // The history object is scoped, so it is gone before the dialog reads the same folder.
    CUpdateHistory history(m_historyDir);
    ASSERT_TRUE(history.Insert(HistoryRun(u"2026-12-12T09:30:00Z", u"esc", u"Vortexa 60 V2.1 (VX60_V21)",
                                   u"Vortexa 60 V2.2", u"completed")))
        << ToUtf8(history.Fault());
    ASSERT_TRUE(history.Insert(HistoryRun(u"2026-12-13T01:02:03Z", u"card", u"Corvid Card V1.5 (CVC_V15)", u"",
                                   u"interrupted")));
  }
  const SDialogSeen two = OpenModal(m_hwnd, ID_HELP_UPDATEHISTORY, &ReadHistoryAndClose);
  ASSERT_TRUE(two.opened);
  EXPECT_FALSE(two.emptyLineShown);
  EXPECT_TRUE(two.listShown);
  EXPECT_EQ(two.headers,
            (std::vector<std::wstring>{L"Time", L"Device", L"Firmware before", L"Firmware after", L"Outcome"}));
  // The rows run newest first. The time is shortened to minutes with UTC, and device codes and
  // outcomes appear as display words.
  EXPECT_EQ(two.rows, (std::vector<std::vector<std::wstring>>{
                          {L"2026-12-13 01:02 UTC", L"Program Card", L"Corvid Card V1.5 (CVC_V15)", L"", L"Interrupted"},
                          {L"2026-12-12 09:30 UTC", L"ESC", L"Vortexa 60 V2.1 (VX60_V21)", L"Vortexa 60 V2.2",
                           L"Completed"}}));
}

TEST_F(WindowTest, BugReportGoesWhereTheSaveDialogSaysAndItsOutcomeIsShown) {
  test::TempDir out;
  std::wstring caption, proposed, answer;
  // m_saveFile stands in for the save dialog. It records the caption and proposed name and returns
  // answer, which each case sets before the command.
  m_saveFile = [&](HWND, const std::wstring& cap, const std::wstring& prop) {
    caption = cap;
    proposed = prop;
    return answer;
  };
  ASSERT_TRUE(Open());
  // The non-ASCII file name checks that the wide path reaches the file system unchanged.
  const std::wstring written = (out.path() / L"r\u00e9port.zip").wstring();
  const struct {
    const char* name;
    std::wstring path;  // the save dialog's answer; empty: cancelled
    std::wstring box;   // the box's text, or its start when `startOnly`
    bool startOnly;
    // icon is compared after masking with MB_ICONMASK. 0 means no icon for a successful or
    // cancelled save.
    UINT icon;
  } cases[] = {
      {"cancelled", L"", L"", false, 0},
      {"written", written, L"The bug report has been saved to:\n" + written, false, 0},
      {"into a folder that is not there", (out.path() / L"missing" / L"r.zip").wstring(),
       L"The bug report could not be saved: ", true, MB_ICONERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_boxes.clear();
    answer = c.path;
    Command(ID_HELP_BUGREPORT);
    EXPECT_EQ(caption, L"Save bug report");
    EXPECT_EQ(proposed.rfind(L"deza-report-20", 0), 0u);
    EXPECT_EQ(proposed.substr(proposed.size() - 4), L".zip");
    if (c.path.empty()) {
      // A condition that is never true makes the pump wait the full 300 ms, so a late box would
      // still be caught.
      PumpUntil([] { return false; }, 300);
      EXPECT_TRUE(m_boxes.empty()) << "nothing written, nothing said";
      continue;
    }
    ASSERT_TRUE(PumpUntil([&] { return !m_boxes.empty(); }));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, L"Save bug report");
    EXPECT_EQ(m_boxes[0].type & MB_ICONMASK, c.icon);
    if (c.startOnly) {
      EXPECT_EQ(m_boxes[0].text.rfind(c.box, 0), 0u);
      EXPECT_GT(m_boxes[0].text.size(), c.box.size()) << "the reason follows";
    } else {
      EXPECT_EQ(m_boxes[0].text, c.box);
      std::ifstream zip(std::filesystem::path(c.path), std::ios::binary);
      char magic[2] = {};
      zip.read(magic, 2);
      // A zip file starts with the bytes "PK", so these two bytes show a zip was written at that
      // path.
      EXPECT_EQ(std::string(magic, 2), "PK") << "a zip file";
    }
  }
}

}  // namespace
}  // namespace deza::win32test
