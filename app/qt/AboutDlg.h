// The About box: product name and version, and the product database's
// version read at start-up.
#pragma once

#include <QDialog>

class QLabel;

namespace deza {

class CAboutDlg : public QDialog {
 public:
  // `owner` is the main window; `dbVersion` the database version read at
  // start-up.
  CAboutDlg(QWidget* owner, const QString& dbVersion);
  QString DatabaseVersionText() const;

 private:
  QLabel* m_lblDbVersion;  // control 1007
};

}  // namespace deza
