// Help > "Update history...": the update runs the history holds, newest
// first, one row each (time, device, firmware before and after, outcome),
// or one line saying there are none yet.
#pragma once

#include <QDialog>

#include <vector>

#include "window/HelpTexts.h"

class QLabel;
class QTreeWidget;

namespace deza {

class CHistoryDlg : public QDialog {
  Q_OBJECT

 public:
  CHistoryDlg(QWidget* owner, const std::vector<SHistoryLine>& lines);

  QLabel* m_lblEmpty = nullptr;
  QTreeWidget* m_list = nullptr;
};

}  // namespace deza
