// The SAVE buttons: the model-mismatch warning and whole updates through
// the window, successful and failed.
#include "tests/app/qt/WindowFixture.h"

namespace deza::apptest {
namespace {

// No is answered first, so the warning must be the only effect. The link is then hung up and Yes
// is answered. The mismatch check still fires on the model and firmware names kept from the
// earlier identification, and only after that does the missing connection end the update with an
// error box.
TEST_F(WindowTest, ModelMismatchAsksFirstAlsoAfterTheLinkDropped) {
  Plug(EscSim(1, kMismatch));
  ASSERT_TRUE(Open());
  ChooseEscAndWait();
  auto& d = *m_dlg;

  // Exactly one answer is queued, which matches the single warning expected before any worker
  // could start.
  m_answers = {MessageAnswer::No};
  QTest::mouseClick(d.m_btnEscSave, Qt::LeftButton);
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, kWarning);
  EXPECT_EQ(m_boxes[0].caption, "Warning");
  EXPECT_EQ(m_boxes[0].icon, MessageIcon::Exclamation);
  EXPECT_EQ(m_boxes[0].buttons, MessageButtons::YesNo);
  EXPECT_FALSE(d.Updater().WorkerRunning());
  // The 300 ms pause gives a wrongly started update time to reach the simulator. So UpdatesStarted
  // staying 0 means No blocked it, not merely that it had not arrived yet.
  QTest::qWait(300);
  EXPECT_EQ(m_sim->UpdatesStarted(), 0) << "No starts nothing";

  // Save is pressed again only once the disconnected prompt shows. Otherwise the click could still
  // meet the identified device.
  m_sim->HangUp();
  ASSERT_TRUE(WaitUntil([&] { return ShowsStatus("Please Connect to Program Card + ESC"); }));
  m_answers = {MessageAnswer::Yes};
  QTest::mouseClick(d.m_btnEscSave, Qt::LeftButton);
  // Both conditions are awaited: three recorded boxes and a stopped worker. This way m_boxes is
  // not read while the worker may still add its error box.
  ASSERT_TRUE(WaitUntil([&] { return m_boxes.size() == 3 && !d.Updater().WorkerRunning(); }));
  EXPECT_EQ(m_boxes[1].text, kWarning) << "the names stay set after the link drops";
  EXPECT_EQ(m_boxes[2].text, "ESC Connection Error!");
  EXPECT_EQ(m_boxes[2].caption, "Velbrook Vevaro ORSAN USB Deza");
  EXPECT_EQ(m_boxes[2].icon, MessageIcon::Error);
}

// The chosen firmware belongs to another model than the simulated hardware. Yes lets the worker
// run, and the worker itself refuses the file.
TEST_F(WindowTest, YesToTheMismatchWarningStartsTheUpdate) {
  Plug(EscSim(1, kMismatch));
  ASSERT_TRUE(Open());
  ChooseEscAndWait();
  // SelectExact must succeed, because a failed search keeps the previous selection and the test
  // would then save a different entry.
  ASSERT_TRUE(m_dlg->m_cbEscFirmware->SelectExact("TL45_V30"));
  m_answers = {MessageAnswer::Yes};
  QTest::mouseClick(m_dlg->m_btnEscSave, Qt::LeftButton);
  // The worker is already running right after the click returns, so the Yes answer starts it
  // within the click itself.
  EXPECT_TRUE(m_dlg->Updater().WorkerRunning());
  ASSERT_TRUE(WaitUntil([&] { return !m_dlg->Updater().WorkerRunning(); }));
  // The worker ran: the Kestrel X8 hardware takes the block update, and the
  // Talon's record file is no block file, which it says before touching the ESC.
  ASSERT_EQ(m_boxes.size(), 2u);
  EXPECT_EQ(m_boxes[1].text, "Invalid upgrade file!");
  // The simulator saw no update start, so the file was refused before any transfer began.
  EXPECT_EQ(m_sim->UpdatesStarted(), 0);
}

// One row of the update tables. config is the simulated device, and card picks the Program Card
// controls or the ESC ones. firmware is the entry to select, progressPrefix is what each progress
// status starts with, complete is the completion text, prompt is the status after it, and
// newFwName is the status label after re-identification.
struct UpdateCase {
  const char* name;
  SimConfig config;
  bool card;
  const char* firmware;
  const char* progressPrefix;
  const char* complete;
  const char* prompt;
  const char* newFwName;
};

class FullUpdateTest : public WindowTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(FullUpdateTest, UpdateThroughTheWindow) {
  const UpdateCase& c = GetParam();
  Plug(c.config);
  ASSERT_TRUE(Open());
  if (c.card) {
    ChooseCardAndWait();
  } else {
    ChooseEscAndWait();
  }
  auto& d = *m_dlg;
  // The card flag picks one row of the window, meaning its list, its SAVE button and its status
  // label, for the whole test.
  CSortedComboBox* list = c.card ? d.m_cbCardFirmware : d.m_cbEscFirmware;
  ASSERT_TRUE(list->SelectExact(c.firmware));
  // Clearing the recorded statuses makes index 0 of StatusTexts and of m_status the first status
  // after the click, which the loop below indexes by.
  m_status.clear();

  QTest::mouseClick(c.card ? d.m_btnCardSave : d.m_btnEscSave, Qt::LeftButton);
  CStaticText* label = c.card ? d.m_lblCardStatus : d.m_lblEscStatus;
  // The label takes the new name only once the device is identified again, so this wait covers the
  // re-identification as well as the worker's end.
  ASSERT_TRUE(WaitUntil([&] { return label->text() == c.newFwName && !d.Updater().WorkerRunning(); }));
  // The Device menu comes back on by itself, after the label changes, so it gets its own wait.
  ASSERT_TRUE(WaitUntil([&] { return d.m_actEsc->isEnabled(); }));
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_EQ(m_sim->UpdatesCompleted(), 1);

  // Percentages rising to 100, the completion text, then the new identification.
  const QStringList texts = StatusTexts();
  ASSERT_GE(texts.size(), 4);
  // done must be at least 2, so that at least two progress texts stand before the completion text
  // and the rising check below has something to compare.
  const int done = static_cast<int>(texts.indexOf(c.complete));
  ASSERT_GE(done, 2) << texts.join(" | ").toStdString();
  int last = 0;
  for (int i = 0; i < done; ++i) {
    ASSERT_TRUE(texts[i].startsWith(c.progressPrefix)) << texts[i].toStdString();
    // Example: with the ESC prefix, a status of the prefix followed by "40%" leaves "40%" after
    // mid(). chopped(1) drops the trailing character, leaving "40", so pct is 40.
    const int pct = texts[i].mid(QString(c.progressPrefix).size()).chopped(1).toInt();
    // The comparison is strictly greater and last starts at 0. So every progress status must carry
    // a new, higher value, and a repeated percentage fails.
    EXPECT_GT(pct, last);
    last = pct;
    EXPECT_FALSE(m_status[i].deviceMenuEnabled) << "the Device menu is off while the worker runs";
  }
  EXPECT_EQ(last, 100);
  // Exactly two texts may follow the percentages, the completion text and then the prompt. Any
  // extra status in between fails here.
  ASSERT_EQ(texts.size(), done + 2);
  EXPECT_EQ(texts[done + 1], c.prompt);
  // atMs is the recorded time of each status. The prompt must replace the completion text no
  // sooner than 2000 ms after it.
  EXPECT_GE(m_status[done + 1].atMs - m_status[done].atMs, 2000) << "the completion text stands 2000 ms";
  EXPECT_EQ(Selected(list), c.firmware) << "the new firmware is the device's own now";
  for (QAction* a : {d.m_actEsc, d.m_actProgramCard, d.m_actFixMode}) EXPECT_TRUE(a->isEnabled());
}

// Each case name becomes the test's name through the lambda, so every name must be unique and a
// valid test name.
INSTANTIATE_TEST_SUITE_P(
    Devices, FullUpdateTest,
    ::testing::Values(
        UpdateCase{"Esc", WithUpdate(EscSim(1, kVortexa), kVortexaNew), false, "VX60_V22",
                   "ESC Firmware Save \u2026. ", "ESC Firmware Save complete",
                   "Please Select ESC Firmware", "Vortexa 60 V2.2"},
        UpdateCase{"EscWithErase", WithUpdate(EscSim(2, kKestrel), kKestrelNew),
                   false, "KX8_V11", "ESC Firmware Save \u2026. ", "ESC Firmware Save complete",
                   "Please Select ESC Firmware", "Kestrel X8 V1.1"},
        UpdateCase{"ProgramCard", WithUpdate(CardSim(kCorvid), kCorvidNew), true, "CVC_V16",
                   "Program Card Firmware Save \u2026. ", "Program Card  Firmware Save complete",
                   "Please Select Program Card Firmware", "Corvid Card V1.6"}),
    [](const auto& info) { return std::string(info.param.name); });

// A transfer that fails half-way: the plain box with the update's caption,
// the window serving events while it is up, then the Device menu back, the
// device identified again, a mode change that takes, and a clean close.
class FailedUpdateTest : public WindowTest, public ::testing::WithParamInterface<UpdateCase> {};

// This uses the same case struct as the full update, but only firmware, card and prompt are read
// here.
TEST_P(FailedUpdateTest, TheWindowRecoversAndCloses) {
  const UpdateCase& c = GetParam();
  Plug(c.config);
  ASSERT_TRUE(Open());
  m_dlg->show();
  if (c.card) {
    ChooseCardAndWait();
  } else {
    ChooseEscAndWait();
  }
  auto& d = *m_dlg;
  ASSERT_TRUE((c.card ? d.m_cbCardFirmware : d.m_cbEscFirmware)->SelectExact(c.firmware));
  // The simulator answers record index 1 with a wrong acknowledgement byte, so the transfer fails
  // after it has started and never completes.
  FaultRule noAck;
  noAck.kind = FaultKind::WrongAck;
  noAck.onRecord = true;
  noAck.recordIndex = 1;
  noAck.byte = 0x55;
  m_sim->AddFault(noAck);
  // The 10 ms timer counts only the ticks during which a box is recorded. With m_boxOpenMs keeping
  // the box up for 200 ms, more than 5 ticks shows the event loop kept running under it.
  int ticksWhileBoxUp = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileBoxUp += m_boxes.empty() ? 0 : 1; });
  ticker.start(10);
  m_boxOpenMs = 200;
  m_status.clear();

  QTest::mouseClick(c.card ? d.m_btnCardSave : d.m_btnEscSave, Qt::LeftButton);
  // The worker's end is awaited before the box is read, because the error box comes from the
  // failed run.
  ASSERT_TRUE(WaitUntil([&] { return !d.Updater().WorkerRunning(); }));
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, "Update Error: Data transfer no ack!");
  EXPECT_EQ(m_boxes[0].caption, "Velbrook Vevaro ORSAN USB Deza");
  // The failure box carries the window's caption and no icon, unlike the error boxes in the
  // mismatch test.
  EXPECT_EQ(m_boxes[0].icon, MessageIcon::None);
  EXPECT_GT(ticksWhileBoxUp, 5) << "the window serves its events while the box is up";
  EXPECT_EQ(m_sim->UpdatesCompleted(), 0);

  // Removing the fault lets the monitor identify the device again. The wait needs all three
  // conditions: identification, the row's prompt, and the Device menu enabled again.
  m_sim->ClearFaults();
  ASSERT_TRUE(WaitUntil([&] { return Identified() && ShowsStatus(c.prompt) && d.m_actEsc->isEnabled(); }));
  (c.card ? d.m_actEsc : d.m_actProgramCard)->trigger();
  // The other mode was just triggered from the recovered one. Its disconnected prompt shows that
  // the mode change took effect.
  EXPECT_EQ(d.StatusText(), c.card ? "Please Connect to Program Card + ESC" : "Please Connect to Program Card");
  // Exiting and shutting down must leave the window hidden, the monitor stopped and the port
  // closed, and must add no box beyond the single update error.
  d.OnFileExit();
  d.Shutdown();
  EXPECT_FALSE(d.isVisible());
  EXPECT_FALSE(d.Link().MonitorRunning());
  EXPECT_FALSE(d.Link().m_serial.IsOpen());
  EXPECT_EQ(m_boxes.size(), 1u);
}

// These cases leave the progress, completion and name texts empty, since only the prompt is read.
// The erase case is given an update image of the same version the device already has.
INSTANTIATE_TEST_SUITE_P(
    Devices, FailedUpdateTest,
    ::testing::Values(
        UpdateCase{"Esc", EscSim(1, kVortexa), false, "VX60_V22", "", "", "Please Select ESC Firmware", ""},
        UpdateCase{"EscWithErase", WithUpdate(EscSim(2, kKestrel), kKestrel), false,
                   "KX8_V11", "", "", "Please Select ESC Firmware", ""},
        UpdateCase{"ProgramCard", CardSim(kCorvid), true, "CVC_V16", "", "", "Please Select Program Card Firmware",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace deza::apptest
