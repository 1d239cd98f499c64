// Help > "Connection check...": runs the session's connection check without
// holding up the window and shows what it found, each finding with what was
// seen, the fix and the command to copy; "Copy" puts the whole report on the
// clipboard as plain text, "Check again" runs it anew.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "window/CheckReportTexts.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace deza {

class CConnectionCheckDlg : public QDialog {
  Q_OBJECT

 public:
  CConnectionCheckDlg(QWidget* owner, CheckStarter start);

  // Starts a check: the dialog's opening and "Check again".
  void Run();
  bool Running() const { return m_bRunning; }
  QString StatusText() const;
  QString ReportText() const;

  QLabel* m_lblStatus = nullptr;
  QPlainTextEdit* m_edReport = nullptr;
  QPushButton* m_btnCopy = nullptr;
  QPushButton* m_btnAgain = nullptr;
  QPushButton* m_btnClose = nullptr;

 private:
  void ShowReport(const SCheckReport& report);
  void Copy();
  void SetRunning(bool running);

  CheckStarter m_start;
  std::u16string m_copyText;
  bool m_bRunning = false;
};

}  // namespace deza
