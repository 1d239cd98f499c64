// Start-up of the main window: the database, the first row of the window
// table, the About box, the lists and the keys that end the window.
#include "tests/app/qt/WindowFixture.h"

#include <QScreen>

#include <cstdlib>
#include <optional>

namespace deza::apptest {
namespace {

// The database is broken in two ways: first the folder has no database file at all, then a folder
// stands where the file should be. Each must show one error box, make Open return false, leave the
// monitor off, and stop start-up before the title and model list are filled.
TEST_F(WindowTest, DatabaseFailuresShowTheErrorAndEndTheWindowWithoutMonitor) {
  struct Case {
    bool folderInsteadOfFile;
    const char* text;
  };
  for (const Case& c : {Case{false, "The database is lost, please reinstall the program!"},
                        Case{true, "Failed to open the database!"}}) {
    SCOPED_TRACE(c.text);
    // A fresh empty directory is made for each case, so the first case finds nothing named
    // ProductData.db.
    test::TempDir dir;
    if (c.folderInsteadOfFile) std::filesystem::create_directory(dir / "ProductData.db");
    m_boxes.clear();
    EXPECT_FALSE(Open(FromUtf8(dir.path().string() + "/")));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, c.text);
    EXPECT_EQ(m_boxes[0].caption, "Error");
    EXPECT_EQ(m_boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(m_boxes[0].buttons, MessageButtons::Ok);
    EXPECT_FALSE(m_dlg->Link().MonitorRunning());
    // A result of 1 is QDialog::Accepted, which the window ends with on a database failure.
    EXPECT_EQ(m_dlg->result(), 1);
    EXPECT_TRUE(m_dlg->windowTitle().isEmpty()) << "the later start-up steps never ran";
    EXPECT_EQ(m_dlg->m_cbEscModel->count(), 0);
    // Each pass shuts down and drops its own window, so the next case opens a new one.
    m_dlg->Shutdown();
    m_dlg.reset();
  }
}

// With the wrong key the lists stay empty and the version is empty, yet start-up goes on: no box
// is shown and the monitor runs.
TEST_F(WindowTest, WrongKeyStartsWithEmptyListsAndNoDatabaseVersion) {
  ASSERT_TRUE(Open(FromUtf8(DEZA_WRONGKEY_DIR)));
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_TRUE(m_dlg->Link().MonitorRunning());
  EXPECT_EQ(m_dlg->m_cbCardFirmware->count(), 0);
  EXPECT_EQ(m_dlg->m_cbEscModel->count(), 0);
  EXPECT_EQ(OpenAboutAndRead(), "");
}

TEST_F(WindowTest, StartShowsTheFirstRowOfTheTable) {
  ASSERT_TRUE(Open());
  auto& d = *m_dlg;
  EXPECT_EQ(d.windowTitle(), "Velbrook Vevaro ORSAN USB Deza");
  // The client area is 600 by 505 both before and after the window is shown, so the menu bar adds
  // height above it rather than taking it from the client area.
  EXPECT_EQ(d.ClientArea()->size(), QSize(600, 505));
  EXPECT_FALSE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.ClientArea()->size(), QSize(600, 505)) << "the menu bar sits above the client area";
  // Equal minimum and maximum sizes pin the window to one size.
  EXPECT_EQ(d.minimumSize(), d.maximumSize()) << "not resizable";

  EXPECT_TRUE(d.Link().MonitorRunning());
  EXPECT_EQ(d.Link().Mode(), ModeNone);
  EXPECT_EQ(d.m_lblVersion->text(), "V3.3");
  // These are the faces the three boxes start with. Later tests compare each box against its
  // starting face to see what changed.
  EXPECT_EQ(d.m_boxCard->Face(), 139);
  EXPECT_EQ(d.m_boxEscModel->Face(), 137);
  EXPECT_EQ(d.m_boxEsc->Face(), 131);
  EXPECT_EQ(d.m_lblCardStatus->text(), "Disconnected");
  EXPECT_EQ(d.m_lblEscModel->text(), "None Selected");
  EXPECT_EQ(d.m_lblEscStatus->text(), "Disconnected");
  for (CStaticText* l : {d.m_lblCardStatus, d.m_lblEscModel, d.m_lblEscStatus}) {
    EXPECT_EQ(l->Colours().text, kYellow);
    EXPECT_FALSE(l->Colours().whiteBackground);
  }
  EXPECT_EQ(d.m_lblStatus->Colours().text, QColor(8, 22, 29));
  EXPECT_TRUE(d.m_lblStatus->Colours().whiteBackground);
  EXPECT_EQ(d.StatusText(), "Please select a device from the menu");

  // The shipped products, sorted however the database returns them.
  EXPECT_EQ(Entries(d.m_cbCardFirmware), QStringList({"CVC_V15", "CVC_V16"}));
  EXPECT_EQ(Entries(d.m_cbEscModel), QStringList({"Kestrel X8", "Talon 45", "Vortexa 60"}));
  EXPECT_EQ(d.m_cbEscFirmware->count(), 0);
  // An index of -1 with the placeholder as current text means the prompt shows while no entry is
  // chosen.
  EXPECT_EQ(d.m_cbCardFirmware->currentIndex(), -1);
  EXPECT_EQ(d.m_cbEscModel->currentIndex(), -1);
  EXPECT_EQ(d.m_cbCardFirmware->currentText(), "Select Program Card Firmware");
  EXPECT_EQ(d.m_cbEscModel->currentText(), "Select ESC Model");
  EXPECT_EQ(d.m_cbEscFirmware->currentText(), "Select ESC Firmware");
  for (QAction* a : {d.m_actEsc, d.m_actProgramCard, d.m_actFixMode}) EXPECT_FALSE(a->isChecked());

  // The version must be non-empty here. Otherwise the About comparison below would also pass with
  // an empty label.
  const QString version = QString::fromStdU16String(d.Window().DbVersion().m_strDbVersion);
  EXPECT_FALSE(version.isEmpty());
  EXPECT_EQ(OpenAboutAndRead(), version);
  EXPECT_EQ(OpenAboutAndRead(), version) << "read once at start-up, the same every time";
  // These texts must all appear among those read from the About box. The first two are built from
  // UTF-8 with non-ASCII characters, so the box must keep them intact.
  for (const QString& text : {QString::fromUtf8("\u5173\u4e8e VelbrookVevaroOrsanUsbDeza"),
                              QString::fromUtf8("Velbrook Vevaro ORSAN USB Deza\uff0c\u7248\u672c 1.0"),
                              QString("Database :"), QString("OK"), version}) {
    EXPECT_TRUE(m_aboutTexts.contains(text)) << text.toStdString() << " not in " << m_aboutTexts.join(" | ").toStdString();
  }
}

// How far the centre of `inner` lies from the centre of `outer`, in pixels
// across and down.
QPoint CentreOffset(const QRect& inner, const QRect& outer) {
  // Twice the centres, so that an odd size does not round.
  const QPoint twice = (inner.topLeft() + inner.bottomRight()) - (outer.topLeft() + outer.bottomRight());
  // Example: an inner rect spanning x 10 to 19 and an outer one spanning 0 to 99 give (10+19)
  // minus (0+99), which is -70. Halving gives -35, so the inner centre sits 35 pixels left. The
  // truncating division loses at most half a pixel, which the tolerance of 1 covers.
  return {twice.x() / 2, twice.y() / 2};
}

TEST_F(WindowTest, TheWindowOpensCentredOnItsScreenAndTheAboutBoxOnTheWindow) {
  ASSERT_TRUE(Open());
  m_dlg->show();
  const QRect window = m_dlg->frameGeometry();
  const QRect work = m_dlg->screen()->availableGeometry();
  // The centring check means something only if the whole frame fits inside the work area.
  ASSERT_TRUE(work.contains(window)) << "the screen is too small for this test";
  const QPoint off = CentreOffset(window, work);
  EXPECT_LE(std::abs(off.x()), 1) << "window at x " << window.x() << " on a work area of width " << work.width();
  EXPECT_LE(std::abs(off.y()), 1) << "window at y " << window.y() << " on a work area of height " << work.height();

  std::optional<QRect> about;
  // The single shot runs inside OnHelpAbout's modal loop. It records the active About box's frame
  // and accepts it. If no CAboutDlg is the active modal widget by then, about stays empty and the
  // assertion fails.
  QTimer::singleShot(0, [&] {
    if (auto* a = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
      about = a->frameGeometry();
      a->accept();
    }
  });
  m_dlg->OnHelpAbout();
  ASSERT_TRUE(about.has_value());
  const QPoint aboutOff = CentreOffset(*about, m_dlg->frameGeometry());
  EXPECT_LE(std::abs(aboutOff.x()), 1) << "About box at x " << about->x() << ", window at x " << window.x();
  EXPECT_LE(std::abs(aboutOff.y()), 1) << "About box at y " << about->y() << ", window at y " << window.y();
}

TEST_F(WindowTest, ComboBoxesKeepEntriesSortedAndTypingSelectsNothing) {
  ASSERT_TRUE(Open());
  CSortedComboBox* list = m_dlg->m_cbEscFirmware;
  // The ordering ignores case, so Gamma follows delta. Of the pair differing only in case, the
  // capital one comes first here.
  for (const char* e : {"beta", "Alpha", "delta", "alpha", "Gamma"}) list->AddSorted(e);
  EXPECT_EQ(Entries(list), QStringList({"Alpha", "alpha", "beta", "delta", "Gamma"}));
  // Adding entries leaves the list with no selection.
  EXPECT_EQ(list->currentIndex(), -1);

  // Typing a whole entry's name, then leaving the field, selects nothing.
  CSortedComboBox* models = m_dlg->m_cbEscModel;
  m_dlg->show();
  models->setFocus();
  models->lineEdit()->clear();
  QTest::keyClicks(models->lineEdit(), "Talon 45");
  m_dlg->m_cbCardFirmware->setFocus();
  QTest::qWait(10);
  EXPECT_EQ(models->currentIndex(), -1);
  // The typed text stays in the field, but leaving the field does not turn it into a chosen entry.
  EXPECT_EQ(models->currentText(), "Talon 45");

  // A selection the user types over is gone.
  ASSERT_TRUE(models->SelectExact("Kestrel X8"));
  // Typing a single character over a chosen entry drops the selection.
  QTest::keyClicks(models->lineEdit(), "9");
  EXPECT_EQ(models->currentIndex(), -1);

  // Enter in a list's text field stays there; elsewhere it ends the window.
  models->setFocus();
  // Enter in the list's text field neither closes the window nor selects the typed text.
  QTest::keyClick(models->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(m_dlg->isVisible());
  EXPECT_EQ(models->currentIndex(), -1);
  m_dlg->m_btnEscSelect->setFocus();
  // Enter on a button ends the window as accepted.
  QTest::keyClick(m_dlg->m_btnEscSelect, Qt::Key_Return);
  EXPECT_FALSE(m_dlg->isVisible());
  EXPECT_EQ(m_dlg->result(), 1);
}

}  // namespace
}  // namespace deza::apptest
