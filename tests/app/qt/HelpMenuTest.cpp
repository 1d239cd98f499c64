// The Help menu's dialogs in the Qt window: the connection check (driven
// against the real session and, for its texts, with a report handed in),
// the update history after a real update through the window, and the bug
// report written where the save dialog says.
#include "tests/app/qt/WindowFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <fstream>

#include "app/qt/ConnectionCheckDlg.h"
#include "app/qt/HistoryDlg.h"

namespace deza::apptest {
namespace {

// Flattens a menu into its action texts in order, with each separator written as "-", so the
// menu's whole layout can be compared against one literal list.
QStringList MenuTexts(QMenu* menu) {
  QStringList texts;
  for (const QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return texts;
}

// Searches every menu bar under the window for a top-level action titled exactly "Help" and
// returns its submenu, or null when no bar has one.
QMenu* HelpMenu(QWidget* window) {
  for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
    for (QAction* a : bar->actions()) {
      if (a->text() == "Help") return a->menu();
    }
  }
  return nullptr;
}

TEST_F(WindowTest, HelpMenuOffersTheCheckTheHistoryAndTheReportBeforeAbout) {
  ASSERT_TRUE(Open());
  QMenu* help = HelpMenu(m_dlg.get());
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(MenuTexts(help),
            QStringList({"Connection check...", "Update history...", "Save bug report...", "-", "About"}));
  // The window logic switches the check off while an update writes the device.
  m_dlg->SetMenuEnabled(MenuItem::ConnectionCheck, false);
  // Only the named item changes: switching the check off leaves the history entry enabled.
  EXPECT_FALSE(m_dlg->m_actConnectionCheck->isEnabled());
  EXPECT_TRUE(m_dlg->m_actUpdateHistory->isEnabled());
  m_dlg->SetMenuEnabled(MenuItem::ConnectionCheck, true);
  EXPECT_TRUE(m_dlg->m_actConnectionCheck->isEnabled());
}

// ---- Connection check ---------------------------------------------------------

// Checks started by the test: each `done` is kept, and the session's answer
// (started or refused) is the test's.
struct SFakeChecks {
  // Completion callbacks in the order the dialog started checks; calling `done[i]` delivers a
  // report as though the session had finished check i.
  std::vector<std::function<void(const SCheckReport&)>> done;
  // When set, the starter keeps no callback and returns false, the answer a busy session gives.
  bool refuse = false;
  // The returned starter captures `this`, so the fake must outlive any dialog given it.
  CheckStarter Starter() {
    return [this](std::function<void(const SCheckReport&)> d) {
      if (refuse) return false;
      done.push_back(std::move(d));
      return true;
    };
  }
};

TEST(CheckDialog, ShowsTheFindingsAndCopiesTheReportAsPlainText) {
  SFakeChecks checks;
  CConnectionCheckDlg dlg(nullptr, checks.Starter());
  // Run starts the first check at once through the starter, which is why one callback is kept
  // right after.
  dlg.Run();
  EXPECT_EQ(dlg.windowTitle(), "Connection check");
  EXPECT_EQ(dlg.StatusText(), "Checking the connection...");
  EXPECT_EQ(dlg.ReportText(), "");
  EXPECT_FALSE(dlg.m_btnAgain->isEnabled()) << "one check at a time";
  EXPECT_FALSE(dlg.m_btnCopy->isEnabled()) << "nothing to copy yet";
  EXPECT_EQ(dlg.m_btnClose->text(), "Close");
  ASSERT_EQ(checks.done.size(), 1u);

  // The first finding has no command, so its block has no "Command:" line; only the first finding
  // gets the "Do this first:" prefix.
  SCheckReport report;
  report.findings = {SFinding{"no-answer", "/dev/ttyUSB0 opens, but the device does not answer the ESC keep-alive.",
                              "Connect the ESC's battery, then check again.", "", ""},
                     SFinding{"modemmanager", "ModemManager runs and may probe the port.",
                              "Tell ModemManager to leave the bridge alone.",
                              "sudo systemctl stop ModemManager", ""}};
  // The callback runs synchronously on the test thread, so the dialog shows the findings as soon
  // as it returns.
  checks.done[0](report);
  const QString findings =
      "1. Do this first: /dev/ttyUSB0 opens, but the device does not answer the ESC keep-alive.\n"
      "   Fix: Connect the ESC's battery, then check again.\n"
      "\n"
      "2. ModemManager runs and may probe the port.\n"
      "   Fix: Tell ModemManager to leave the bridge alone.\n"
      "   Command: sudo systemctl stop ModemManager\n";
  EXPECT_EQ(dlg.StatusText(), "The device did not answer. Start with the first finding below.");
  EXPECT_EQ(dlg.ReportText(), findings);
  EXPECT_TRUE(dlg.m_edReport->isReadOnly());
  EXPECT_TRUE(dlg.m_edReport->textInteractionFlags() & Qt::TextSelectableByMouse) << "the commands can be selected";
  EXPECT_TRUE(dlg.m_btnAgain->isEnabled());
  ASSERT_TRUE(dlg.m_btnCopy->isEnabled());
  // The clipboard is preset so the copy is shown to replace it rather than leave old text behind.
  QGuiApplication::clipboard()->setText("something else");
  QTest::mouseClick(dlg.m_btnCopy, Qt::LeftButton);
  // The copied text is the status line, a blank line, then the findings exactly as displayed.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "The device did not answer. Start with the first finding below.\n\n" + findings);

  // Check again: the running line, the old findings gone, a second check.
  QTest::mouseClick(dlg.m_btnAgain, Qt::LeftButton);
  ASSERT_EQ(checks.done.size(), 2u);
  EXPECT_EQ(dlg.StatusText(), "Checking the connection...");
  EXPECT_EQ(dlg.ReportText(), "");
  EXPECT_FALSE(dlg.m_btnCopy->isEnabled());
  // An answered check with no findings: the report is empty, so the copy below is just the status
  // line and one newline.
  checks.done[1](SCheckReport{true, {}});
  EXPECT_EQ(dlg.StatusText(), "The device answered: the connection works.");
  QTest::mouseClick(dlg.m_btnCopy, Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "The device answered: the connection works.\n");

  // A check the session refuses says why and can be asked for again.
  checks.refuse = true;
  // The refused start keeps no callback, so `done` stays at two, and the Again button remains
  // usable.
  QTest::mouseClick(dlg.m_btnAgain, Qt::LeftButton);
  EXPECT_EQ(dlg.StatusText(),
            "The check cannot run while an update or another check is running. Please try again when it has "
            "finished.");
  EXPECT_TRUE(dlg.m_btnAgain->isEnabled());
}

TEST(CheckDialog, AReportAfterTheDialogHasGoneIsDropped) {
  SFakeChecks checks;
  // QPointer turns null when the dialog is deleted; WA_DeleteOnClose makes close schedule that
  // deletion, and sending the DeferredDelete events runs it now.
  QPointer<CConnectionCheckDlg> dlg = new CConnectionCheckDlg(nullptr, checks.Starter());
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->show();
  dlg->Run();
  ASSERT_EQ(checks.done.size(), 1u);
  dlg->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(dlg.isNull());
  // The report arrives after the dialog is destroyed; the test passes only if delivering it
  // touches nothing of the dialog.
  checks.done[0](SCheckReport{false, {SFinding{"x", "seen", "fix", "", ""}}});  // must not touch it
}

TEST_F(WindowTest, ConnectionCheckRunsAgainstTheSessionWithoutHoldingUpTheWindow) {
  Plug(EscSim(1, kVortexa));
  ASSERT_TRUE(Open());
  ChooseEscAndWait();
  auto& d = *m_dlg;
  // The ticker runs every 10 ms, but it counts nothing until it is connected after the first check
  // has finished.
  int ticks = 0;
  QTimer ticker;
  ticker.start(10);

  d.m_actConnectionCheck->trigger();
  CConnectionCheckDlg* check = d.CheckDialog();
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->StatusText(), "Checking the connection...");
  ASSERT_TRUE(WaitUntil([&] { return !check->Running(); }));
  EXPECT_EQ(check->StatusText(), "The device answered: the connection works.");

  // Program Card mode: the ESC does not answer the card's keep-alive.
  d.m_actProgramCard->trigger();
  // Counts only timer ticks seen while a check runs, which can only happen if the GUI event loop
  // keeps turning during the check.
  QObject::connect(&ticker, &QTimer::timeout, [&] { ticks += check->Running() ? 1 : 0; });
  QTest::mouseClick(check->m_btnAgain, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return !check->Running(); }));
  // More than five ticks of 10 ms means the check ran for over 50 ms without blocking the window's
  // event loop.
  EXPECT_GT(ticks, 5) << "the window serves its events while the check runs";
  EXPECT_EQ(check->StatusText(), "The device did not answer. Start with the first finding below.");
  // One block for the one bridge, its port named.
  const QString block = "Bridge " + QString::fromStdString(m_sim->SlavePath()) + ":\n1. Do this first: ";
  EXPECT_TRUE(check->ReportText().startsWith(block)) << check->ReportText().toStdString();
  QTest::mouseClick(check->m_btnCopy, Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), check->StatusText() + "\n\n" + check->ReportText());

  // Closed while a check runs: the check ends on its own, the monitor goes
  // on and finds the ESC again once its mode is chosen.
  QTest::mouseClick(check->m_btnAgain, Qt::LeftButton);
  // The check is still running right after the click, so the close below happens mid-check.
  ASSERT_TRUE(check->Running());
  // The ticker asks the dialog, which goes with the close.
  ticker.stop();
  check->close();
  // Both conditions are awaited: the window forgets the closed dialog, and the session's check has
  // ended by itself.
  ASSERT_TRUE(WaitUntil([&] { return d.CheckDialog() == nullptr && !d.Session().ConnectionCheckRunning(); }));
  EXPECT_TRUE(d.Link().MonitorRunning());
  // After the check, choosing ESC mode again finds the simulated ESC, showing the monitor was left
  // in working order.
  ChooseEscAndWait();
}

// ---- Update history -----------------------------------------------------------

struct SHistorySeen {
  bool opened = false;
  QString title;
  bool emptyLineShown = false;
  QString emptyLine;
  bool listShown = false;
  QStringList headers;
  std::vector<QStringList> rows;
};

// The history dialog is modal, so triggering the action blocks in its loop; the zero-delay timer
// queued first runs inside that loop, records what the dialog shows and rejects it, and `seen` is
// complete when the trigger returns. If no history dialog is the active modal widget, `opened`
// stays false.
SHistorySeen OpenHistory(CVelbrookVevaroOrsanUsbDezaDlg& window) {
  SHistorySeen seen;
  QTimer::singleShot(0, [&] {
    auto* dlg = dynamic_cast<CHistoryDlg*>(QApplication::activeModalWidget());
    if (dlg == nullptr) return;
    seen.opened = true;
    seen.title = dlg->windowTitle();
    seen.emptyLineShown = dlg->m_lblEmpty->isVisibleTo(dlg);
    seen.emptyLine = dlg->m_lblEmpty->text();
    seen.listShown = dlg->m_list->isVisibleTo(dlg);
    for (int c = 0; c < dlg->m_list->columnCount(); ++c) seen.headers << dlg->m_list->headerItem()->text(c);
    for (int r = 0; r < dlg->m_list->topLevelItemCount(); ++r) {
      QStringList row;
      for (int c = 0; c < dlg->m_list->columnCount(); ++c) row << dlg->m_list->topLevelItem(r)->text(c);
      seen.rows.push_back(row);
    }
    dlg->reject();
  });
  window.m_actUpdateHistory->trigger();
  return seen;
}

TEST_F(WindowTest, UpdateHistorySaysSoWhenEmptyAndListsARealUpdateNewestFirst) {
  // A simulated Program Card that the updater can write, used for two real updates below.
  Plug(WithUpdate(CardSim(kCorvid), kCorvidNew));
  ASSERT_TRUE(Open());
  const SHistorySeen empty = OpenHistory(*m_dlg);
  ASSERT_TRUE(empty.opened);
  EXPECT_EQ(empty.title, "Update history");
  EXPECT_TRUE(empty.emptyLineShown);
  EXPECT_EQ(empty.emptyLine, "No updates have been recorded yet.");
  EXPECT_FALSE(empty.listShown);

  ChooseCardAndWait();
  auto& d = *m_dlg;
  // Two updates in a row, V1.6 then V1.5; each waits for the worker to end, the monitor's prompt,
  // the check to be re-enabled and the newest row to gain its firmware after.
  for (const char* firmware : {"CVC_V16", "CVC_V15"}) {
    ASSERT_TRUE(d.m_cbCardFirmware->SelectExact(firmware));
    QTest::mouseClick(d.m_btnCardSave, Qt::LeftButton);
    ASSERT_TRUE(d.Updater().WorkerRunning());
    // The check is switched off for as long as the update worker runs.
    EXPECT_FALSE(d.m_actConnectionCheck->isEnabled()) << "no check under a running update";
    ASSERT_TRUE(WaitUntil([&] { return !d.Updater().WorkerRunning(); }));
    ASSERT_TRUE(WaitUntil([&] { return ShowsStatus("Please Select Program Card Firmware"); }));
    // The worker's end reaches the window after the monitor's prompt may have.
    EXPECT_TRUE(WaitUntil([&] { return d.m_actConnectionCheck->isEnabled(); }));
    // The row learns the firmware after only from the re-identification that
    // follows; on a slow machine that can come after the prompt.
    ASSERT_TRUE(WaitUntil([&] {
      const auto rows = d.Session().RecentUpdates(1);
      return rows.size() == 1 && !rows[0].firmware_after.empty();
    }));
  }
  const SHistorySeen two = OpenHistory(d);
  ASSERT_TRUE(two.opened);
  EXPECT_FALSE(two.emptyLineShown);
  EXPECT_TRUE(two.listShown);
  EXPECT_EQ(two.headers, QStringList({"Time", "Device", "Firmware before", "Firmware after", "Outcome"}));
  // One row per update, newest first, so row 0 is the V1.5 write and row 1 the V1.6 write.
  ASSERT_EQ(two.rows.size(), 2u);
  // Newest first: the second run wrote CVC_V15 over the V1.6 the first left.
  EXPECT_EQ(two.rows[0][1], "Program Card");
  EXPECT_EQ(two.rows[0][4], "Completed");
  EXPECT_TRUE(two.rows[0][2].contains("V1.6")) << two.rows[0][2].toStdString();
  EXPECT_TRUE(two.rows[1][2].contains("V1.5")) << two.rows[1][2].toStdString();
  EXPECT_EQ(two.rows[1][3], "Corvid Card V1.6");
  // Times are shown to the minute in UTC, for example "2024-05-01 09:30 UTC".
  EXPECT_TRUE(QRegularExpression(R"(^20\d\d-\d\d-\d\d \d\d:\d\d UTC$)").match(two.rows[1][0]).hasMatch())
      << two.rows[1][0].toStdString();
}

// ---- Bug report ---------------------------------------------------------------

TEST_F(WindowTest, BugReportGoesWhereTheSaveDialogSaysAndItsOutcomeIsShown) {
  // A scratch directory for the report files; a missing subfolder of it gives the failing case.
  test::TempDir out;
  QString caption, proposed, answer;
  // Stands in for the save dialog: it records the caption and proposed path and returns the answer
  // the current case sets.
  m_saveFile = [&](QWidget*, const QString& cap, const QString& prop) {
    caption = cap;
    proposed = prop;
    return answer;
  };
  ASSERT_TRUE(Open());

  const struct {
    const char* name;
    QString path;   // the save dialog's answer; empty: cancelled
    QString box;    // the box's text, or its start when `boxStartOnly`
    // The error text's reason comes from the failed write and varies, so only its start is
    // compared.
    bool boxStartOnly;
    MessageIcon icon;
  } cases[] = {
      {"cancelled", "", "", false, MessageIcon::None},
      {"written", QString::fromStdString((out / "r\u00e9port.zip").string()),
       "The bug report has been saved to:\n" + QString::fromStdString((out / "r\u00e9port.zip").string()), false,
       MessageIcon::None},
      {"into a folder that is not there", QString::fromStdString((out / "missing" / "r.zip").string()),
       "The bug report could not be saved: ", true, MessageIcon::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Boxes from earlier cases are cleared so each case counts only its own.
    m_boxes.clear();
    answer = c.path;
    m_dlg->m_actBugReport->trigger();
    EXPECT_EQ(caption, "Save bug report");
    // The proposed name is dated, optionally with six more digits, for example
    // "deza-report-2024-05-01-093015.zip".
    EXPECT_TRUE(QRegularExpression(R"(/deza-report-20\d\d-\d\d-\d\d(-\d{6})?\.zip$)").match(proposed).hasMatch())
        << proposed.toStdString();
    if (c.path.isEmpty()) {
      // The wait gives any box time to appear, since a cancelled save must show none.
      QTest::qWait(300);
      EXPECT_TRUE(m_boxes.empty()) << "nothing written, nothing said";
      continue;
    }
    ASSERT_TRUE(WaitUntil([&] { return !m_boxes.empty(); }));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, "Save bug report");
    EXPECT_EQ(m_boxes[0].icon, c.icon);
    if (c.boxStartOnly) {
      EXPECT_TRUE(m_boxes[0].text.startsWith(c.box)) << m_boxes[0].text.toStdString();
      EXPECT_GT(m_boxes[0].text.size(), c.box.size()) << "the reason follows";
    } else {
      EXPECT_EQ(m_boxes[0].text, c.box);
      // A zip archive starts with the bytes "PK", so reading two bytes shows a real archive was
      // written at the chosen path.
      std::ifstream zip(c.path.toStdString(), std::ios::binary);
      char magic[2] = {};
      zip.read(magic, 2);
      EXPECT_EQ(std::string(magic, 2), "PK") << "a zip file";
    }
  }
}

}  // namespace
}  // namespace deza::apptest
