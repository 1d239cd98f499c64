// The Help menu's dialogs on Win32: the connection check (templates
// IDD_CONNECTION_CHECK) and the update history (IDD_UPDATE_HISTORY). Their
// texts come from the window core (window/HelpTexts.h).
#pragma once

#include "app/win32/DialogBase.h"

#include <memory>
#include <string>
#include <vector>

#include "window/CheckReportTexts.h"
#include "window/HelpTexts.h"

namespace deza::win32 {

// '\n' line ends as the edit control and the clipboard want them: "\r\n".
std::wstring WithCrLf(const std::u16string& text);

// Runs the check through `start` on opening and on "Check again", without
// holding up the window: the report arrives later on the window thread.
// "Copy" puts the whole report on the clipboard as plain text.
class CConnectionCheckDlg : public CDialogBase {
 public:
  explicit CConnectionCheckDlg(CheckStarter start, HINSTANCE instance = nullptr);

  // Starts a check, unless one runs.
  void Run();
  bool Running() const { return m_bRunning; }

 protected:
  BOOL OnInitDialog() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void ShowReport(const SCheckReport& report);
  void Copy();
  void SetRunning(bool running);

  CheckStarter m_start;
  std::u16string m_copyText;
  bool m_bRunning = false;
  // A report that arrives after the dialog object has gone finds this
  // expired and is dropped.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The runs, newest first, in a report-style list; one line instead when
// there are none.
class CHistoryDlg : public CDialogBase {
 public:
  explicit CHistoryDlg(std::vector<SHistoryLine> lines, HINSTANCE instance = nullptr);

 protected:
  BOOL OnInitDialog() override;

 private:
  std::vector<SHistoryLine> m_lines;
};

}  // namespace deza::win32
