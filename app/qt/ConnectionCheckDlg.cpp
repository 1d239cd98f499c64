/*
 * Shows the result of a connection check started through the CheckStarter given to the
 * constructor. The dialog has a status line, a read-only report, and Copy, Check again and Close
 * buttons. Run clears the old report, disables Check again and Copy, and hands the starter a
 * callback. The report arrives through ShowReport, which returns the dialog to idle and keeps the
 * text to copy. A starter that refuses returns the dialog to idle with the refusal text.
 */
#include "app/qt/ConnectionCheckDlg.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>


namespace deza {

namespace {

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

CConnectionCheckDlg::CConnectionCheckDlg(QWidget* owner, CheckStarter start)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_start(std::move(start)) {
  setWindowTitle(Q(kCheckCaption));
  auto* layout = new QVBoxLayout(this);
  m_lblStatus = new QLabel(this);
  m_lblStatus->setTextFormat(Qt::PlainText);
  m_lblStatus->setWordWrap(true);
  layout->addWidget(m_lblStatus);

  // Read-only but selectable: the commands are there to be copied.
  m_edReport = new QPlainTextEdit(this);
  m_edReport->setReadOnly(true);
  m_edReport->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The report's minimum size is 72 average characters by 16 lines of its own font.
  m_edReport->setMinimumSize(m_edReport->fontMetrics().averageCharWidth() * 72,
                             m_edReport->fontMetrics().lineSpacing() * 16);
  layout->addWidget(m_edReport, 1);

  auto* buttons = new QDialogButtonBox(this);
  m_btnCopy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
  m_btnAgain = buttons->addButton(QStringLiteral("Check again"), QDialogButtonBox::ActionRole);
  m_btnClose = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  m_btnClose->setDefault(true);
  layout->addWidget(buttons);
  connect(m_btnCopy, &QPushButton::clicked, this, &CConnectionCheckDlg::Copy);
  connect(m_btnAgain, &QPushButton::clicked, this, &CConnectionCheckDlg::Run);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  SetRunning(false);
}

void CConnectionCheckDlg::Run() {
  // A second Run while a check is running is ignored, so Check again cannot start a check over a
  // running one.
  if (m_bRunning) return;
  m_copyText.clear();
  m_edReport->clear();
  SetRunning(true);
  m_lblStatus->setText(Q(kCheckRunning));
  // The report may come after the dialog has been closed and deleted.
  QPointer<CConnectionCheckDlg> self(this);
  // The callback may arrive on a later event. A QPointer becomes null when the dialog is deleted,
  // so a late report is dropped.
  const bool started = m_start([self](const SCheckReport& report) {
    if (self) self->ShowReport(report);
  });
  if (!started) {
    SetRunning(false);
    m_lblStatus->setText(Q(kCheckRefused));
  }
}

void CConnectionCheckDlg::ShowReport(const SCheckReport& report) {
  SetRunning(false);
  m_lblStatus->setText(Q(CheckHeadline(report)));
  m_edReport->setPlainText(Q(CheckFindingsText(report)));
  m_copyText = CheckCopyText(report);
  m_btnCopy->setEnabled(true);
}

void CConnectionCheckDlg::Copy() {
  // With no report yet, Copy leaves the clipboard untouched.
  if (!m_copyText.empty()) QGuiApplication::clipboard()->setText(Q(m_copyText));
}

void CConnectionCheckDlg::SetRunning(bool running) {
  m_bRunning = running;
  m_btnAgain->setEnabled(!running);
  // Copy is enabled only when idle and after a report has produced text to copy. The constructor's
  // call therefore leaves it disabled.
  m_btnCopy->setEnabled(!running && !m_copyText.empty());
}

QString CConnectionCheckDlg::StatusText() const { return m_lblStatus->text(); }
QString CConnectionCheckDlg::ReportText() const { return m_edReport->toPlainText(); }

}  // namespace deza
