/*
 * Runs the Help menu's two dialogs. The connection check hands a completion callback to its
 * starter, shows "running", and later fills the status and report from the report that arrives,
 * keeping a plain-text copy for the clipboard. A weak pointer to `m_alive` lets a late report find
 * the dialog gone and be dropped. The history dialog turns each line into a row of a five-column
 * report list, or shows one line when there are none. UTF-16 texts become wide strings character
 * by character, with "\r\n" line ends where needed.
 */
#include "app/win32/HelpDialogs.h"

#include <commctrl.h>

#include <cstring>
#include <utility>

#include "app/win32/resource.h"

namespace deza::win32 {

// Wide and WithCrLf copy each char16_t into a wchar_t, so equal sizes keep every code unit
// unchanged.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows texts are UTF-16");

namespace {

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

void SetText(HWND dialog, int id, const std::wstring& text) { SetDlgItemTextW(dialog, id, text.c_str()); }

// Puts `text` on the clipboard as Unicode text, owned by `owner`.
bool PutOnClipboard(HWND owner, const std::wstring& text) {
  // When the clipboard cannot be opened it is left untouched and false is returned.
  if (!OpenClipboard(owner)) return false;
  bool put = false;
  EmptyClipboard();
  // The count includes the terminating null: "ab" needs 3 * 2 = 6 bytes.
  const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes); memory != nullptr) {
    if (void* at = GlobalLock(memory); at != nullptr) {
      std::memcpy(at, text.c_str(), bytes);
      GlobalUnlock(memory);
      // The clipboard owns the memory once it has taken it.
      put = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    }
    // Until SetClipboardData succeeds the memory is still ours, so a failed lock or hand-over
    // frees it here.
    if (!put) GlobalFree(memory);
  }
  CloseClipboard();
  return put;
}

}  // namespace

std::wstring WithCrLf(const std::u16string& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (char16_t c : text) {
    // A '\r' goes before each '\n': "a\nb" becomes "a\r\nb".
    if (c == u'\n') out += L'\r';
    out += static_cast<wchar_t>(c);
  }
  return out;
}

// ---- Connection check -------------------------------------------------------

CConnectionCheckDlg::CConnectionCheckDlg(CheckStarter start, HINSTANCE instance)
    : CDialogBase(IDD_CONNECTION_CHECK, instance), m_start(std::move(start)) {}

BOOL CConnectionCheckDlg::OnInitDialog() {
  CenterWindow(GetSafeHwnd(), GetWindow(GetSafeHwnd(), GW_OWNER));
  // Enables "Check again" and disables "Copy" while no report is kept, before Run marks the check
  // as running.
  SetRunning(false);
  Run();
  return TRUE;
}

void CConnectionCheckDlg::Run() {
  // A second click while a check runs, or a call before the window exists, does nothing.
  if (m_bRunning || GetSafeHwnd() == nullptr) return;
  m_copyText.clear();
  SetText(GetSafeHwnd(), IDC_CHECK_REPORT, L"");
  SetText(GetSafeHwnd(), IDC_CHECK_STATUS, Wide(kCheckRunning));
  SetRunning(true);
  std::weak_ptr<int> alive = m_alive;
  // The callback may come after the dialog is destroyed; `alive` then has expired and `this` is
  // never touched.
  const bool started = m_start([this, alive](const SCheckReport& report) {
    if (!alive.expired() && GetSafeHwnd() != nullptr) ShowReport(report);
  });
  if (!started) {
    // A refused start returns to idle at once and shows the refused text instead of waiting.
    SetRunning(false);
    SetText(GetSafeHwnd(), IDC_CHECK_STATUS, Wide(kCheckRefused));
  }
}

void CConnectionCheckDlg::ShowReport(const SCheckReport& report) {
  // Kept before SetRunning(false), so that "Copy" is enabled once the report is shown.
  m_copyText = CheckCopyText(report);
  SetText(GetSafeHwnd(), IDC_CHECK_STATUS, WithCrLf(CheckHeadline(report)));
  SetText(GetSafeHwnd(), IDC_CHECK_REPORT, WithCrLf(CheckFindingsText(report)));
  SetRunning(false);
}

void CConnectionCheckDlg::Copy() {
  if (!m_copyText.empty()) PutOnClipboard(GetSafeHwnd(), WithCrLf(m_copyText));
}

void CConnectionCheckDlg::SetRunning(bool running) {
  m_bRunning = running;
  EnableWindow(GetDlgItem(IDC_CHECK_AGAIN), running ? FALSE : TRUE);
  // "Copy" needs both an idle check and a kept report.
  EnableWindow(GetDlgItem(IDC_CHECK_COPY), !running && !m_copyText.empty() ? TRUE : FALSE);
}

bool CConnectionCheckDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
  // Other messages and notifications go on to the dialog base.
  if (msg != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
  switch (LOWORD(wParam)) {
    case IDC_CHECK_COPY: Copy(); break;
    case IDC_CHECK_AGAIN: Run(); break;
    default: return false;
  }
  result = 0;
  return true;
}

// ---- Update history ---------------------------------------------------------

CHistoryDlg::CHistoryDlg(std::vector<SHistoryLine> lines, HINSTANCE instance)
    : CDialogBase(IDD_UPDATE_HISTORY, instance), m_lines(std::move(lines)) {}

BOOL CHistoryDlg::OnInitDialog() {
  HWND hwnd = GetSafeHwnd();
  CenterWindow(hwnd, GetWindow(hwnd, GW_OWNER));
  HWND list = GetDlgItem(IDC_HISTORY_LIST);
  // With no lines, the placeholder text replaces the list.
  if (m_lines.empty()) {
    SetText(hwnd, IDC_HISTORY_EMPTY, Wide(kNoHistory));
    ShowWindow(list, SW_HIDE);
    return TRUE;
  }
  ShowWindow(GetDlgItem(IDC_HISTORY_EMPTY), SW_HIDE);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  // Column widths in dialog units, so they grow with the font.
  const int widths[] = {84, 62, 92, 92, 60};
  int column = 0;
  // `widths` has five entries, so HistoryColumns must yield no more than five titles.
  for (std::u16string_view title : HistoryColumns()) {
    RECT r{0, 0, widths[column], 0};
    // Converts dialog units to pixels; r.right is then the column's pixel width.
    MapDialogRect(hwnd, &r);
    std::wstring text = Wide(title);
    LVCOLUMNW lvc{};
    lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    lvc.pszText = text.data();
    lvc.cx = r.right;
    lvc.iSubItem = column;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&lvc));
    ++column;
  }
  int row = 0;
  for (const SHistoryLine& line : m_lines) {
    const std::u16string* cells[] = {&line.time, &line.device, &line.before, &line.after, &line.outcome};
    for (int c = 0; c < 5; ++c) {
      std::wstring text = Wide(*cells[c]);
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = row;
      item.iSubItem = c;
      item.pszText = text.data();
      // Cell 0 inserts row `row`, and the other four set its sub-items. Rows are appended in the
      // order of m_lines.
      SendMessageW(list, c == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, c == 0 ? 0 : static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(&item));
    }
    ++row;
  }
  return TRUE;
}

}  // namespace deza::win32
