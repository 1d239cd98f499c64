/*
 * Builds the fixed-size About box with positions given in dialog units and converted to pixels. It
 * holds the icon, the product name, the database caption and version, and an OK button that
 * accepts the box. DatabaseVersionText reads back the version shown.
 */
#include "app/qt/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/qt/Faces.h"

namespace deza {

namespace {

// The box is laid out in dialog units of its 10-point Chinese UI font:
// 1.75 px across and 2.2 px down per unit.
QRect Dlu(int x, int y, int w, int h) {
  // Adding 2 before the integer division rounds to nearest. The box's 217 × 91 units become
  // (1519+2)/4 = 380 by (1001+2)/5 = 200 pixels.
  auto px = [](int u) { return (u * 7 + 2) / 4; };
  auto py = [](int u) { return (u * 11 + 2) / 5; };
  return QRect(px(x), py(y), px(w), py(h));
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* owner, const QString& dbVersion)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
  setWindowTitle(QStringLiteral("关于 VelbrookVevaroOrsanUsbDeza"));
  QFont font;
  font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("Noto Sans CJK JP")});
  font.setPixelSize(13);
  setFont(font);
  setFixedSize(Dlu(0, 0, 217, 91).size());

  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(32, 32));
  // Only the top-left corner of the unit rectangle is used, so the icon keeps its 32 × 32 pixel
  // size.
  icon->setGeometry(QRect(Dlu(14, 14, 0, 0).topLeft(), QSize(32, 32)));

  auto* name = new QLabel(QStringLiteral("Velbrook Vevaro ORSAN USB Deza\uFF0C版本 1.0"), this);
  name->setTextFormat(Qt::PlainText);
  name->setGeometry(Dlu(42, 14, 160, 8).adjusted(0, 0, 0, 6));

  auto* dbCaption = new QLabel(QStringLiteral("Database :"), this);
  dbCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  dbCaption->setGeometry(Dlu(22, 50, 48, 8).adjusted(0, 0, 0, 6));

  m_lblDbVersion = new QLabel(this);
  // With plain text format, the version string is shown as it stands and is never read as rich
  // text.
  m_lblDbVersion->setTextFormat(Qt::PlainText);
  m_lblDbVersion->setText(dbVersion);
  m_lblDbVersion->setGeometry(Dlu(77, 50, 114, 8).adjusted(0, 0, 0, 6));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  ok->setGeometry(Dlu(160, 70, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString CAboutDlg::DatabaseVersionText() const { return m_lblDbVersion->text(); }

}  // namespace deza
