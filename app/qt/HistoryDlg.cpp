/*
 * Builds the update-history dialog from lines already prepared: one label shown only when there
 * are none, and a flat single-selection tree showing one row per line under the headings
 * HistoryColumns gives. Exactly one of the two is visible. The only button, Close, rejects the
 * dialog.
 */
#include "app/qt/HistoryDlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace deza {

namespace {

// The view carries its length, so the text needs no terminating null and may be a slice of a
// longer string.
QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

CHistoryDlg::CHistoryDlg(QWidget* owner, const std::vector<SHistoryLine>& lines)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(Q(kHistoryCaption));
  auto* layout = new QVBoxLayout(this);
  m_lblEmpty = new QLabel(Q(kNoHistory), this);
  m_lblEmpty->setVisible(lines.empty());
  layout->addWidget(m_lblEmpty);

  m_list = new QTreeWidget(this);
  m_list->setRootIsDecorated(false);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  QStringList titles;
  for (std::u16string_view title : HistoryColumns()) titles << Q(title);
  m_list->setHeaderLabels(titles);
  for (const SHistoryLine& line : lines) {
    new QTreeWidgetItem(m_list, {Q(line.time), Q(line.device), Q(line.before), Q(line.after), Q(line.outcome)});
  }
  // Sized after the rows go in, so each column fits its widest text and not only its heading.
  for (int c = 0; c < m_list->columnCount(); ++c) m_list->resizeColumnToContents(c);
  // About 100 average characters wide and 14 lines high; with a 7 px average character that is a
  // 700 px minimum width.
  m_list->setMinimumSize(m_list->fontMetrics().averageCharWidth() * 100, m_list->fontMetrics().lineSpacing() * 14);
  m_list->setVisible(!lines.empty());
  layout->addWidget(m_list, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Close"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

}  // namespace deza
