// The rows of the window table as the monitor and the Device menu bring
// them about, with the simulated device behind the monitor.
#include "tests/app/qt/WindowFixture.h"

namespace deza::apptest {
namespace {

// No device is ever identified here. Choices made before a mode is picked are reset when ESC mode
// starts: the model, the card firmware and the firmware list all return to their prompts.
TEST_F(WindowTest, DisconnectedRowsOfBothModes) {
  ASSERT_TRUE(Open());  // the port does not exist: nothing is ever identified
  auto& d = *m_dlg;
  // Choosing a model and running SELECT fills the firmware list, which the ESC mode trigger below
  // must empty again.
  d.m_cbEscModel->SelectExact("Talon 45");
  d.OnEscSelect();
  d.m_cbCardFirmware->SelectExact("CVC_V15");

  d.m_actEsc->trigger();
  EXPECT_TRUE(d.m_actEsc->isChecked());
  EXPECT_FALSE(d.m_actProgramCard->isChecked());
  EXPECT_EQ(d.Link().Mode(), ModeEsc);
  EXPECT_EQ(d.StatusText(), "Please Connect to Program Card + ESC");
  EXPECT_EQ(d.m_boxCard->Face(), 139);
  EXPECT_EQ(d.m_boxEscModel->Face(), 131);
  EXPECT_EQ(d.m_boxEsc->Face(), 131);
  EXPECT_EQ(d.m_lblEscModel->text(), "None Selected");
  EXPECT_EQ(d.m_lblEscModel->Colours().text, kYellow);
  EXPECT_EQ(d.m_cbEscModel->currentIndex(), -1);
  EXPECT_EQ(d.m_cbEscModel->currentText(), "Select ESC Model");
  EXPECT_EQ(d.m_cbCardFirmware->currentIndex(), -1);
  EXPECT_EQ(d.m_cbCardFirmware->currentText(), "Select Program Card Firmware");
  EXPECT_EQ(d.m_cbEscFirmware->count(), 0);
  EXPECT_EQ(d.m_cbEscFirmware->currentText(), "Select ESC Firmware");

  // Picking Program Card unchecks ESC, so the two modes are never both marked.
  d.m_actProgramCard->trigger();
  EXPECT_FALSE(d.m_actEsc->isChecked());
  EXPECT_TRUE(d.m_actProgramCard->isChecked());
  EXPECT_EQ(d.StatusText(), "Please Connect to Program Card");
  EXPECT_EQ(d.m_boxCard->Face(), 139);
  EXPECT_EQ(d.m_lblCardStatus->text(), "Disconnected");
  EXPECT_EQ(d.m_boxEscModel->Face(), 131);
  EXPECT_EQ(d.m_lblEscStatus->text(), "Disconnected");

  // SELECT works in Program Card mode too.
  d.m_cbEscModel->SelectExact("Kestrel X8");
  QTest::mouseClick(d.m_btnEscSelect, Qt::LeftButton);
  EXPECT_EQ(d.m_boxEscModel->Face(), 138);
  EXPECT_EQ(d.m_lblEscModel->text(), "Kestrel X8");
  EXPECT_EQ(d.m_lblEscModel->Colours().text, kDark);
  EXPECT_EQ(Entries(d.m_cbEscFirmware), QStringList({"KX8_V09B", "KX8_V10", "KX8_V11"}));
}

// SELECT reads the chosen index, not the typed text. With the index at -1 it changes nothing, and
// m_bEscModelSelected stays 0.
TEST_F(WindowTest, TypingAModelAndPressingSelectDoesNothing) {
  ASSERT_TRUE(Open());
  auto& d = *m_dlg;
  d.show();
  d.m_cbEscModel->lineEdit()->clear();
  QTest::keyClicks(d.m_cbEscModel->lineEdit(), "Vortexa 60");
  QTest::mouseClick(d.m_btnEscSelect, Qt::LeftButton);
  EXPECT_EQ(d.m_cbEscModel->currentIndex(), -1);
  EXPECT_EQ(d.m_boxEscModel->Face(), 137);
  EXPECT_EQ(d.m_lblEscModel->text(), "None Selected");
  EXPECT_EQ(d.m_cbEscFirmware->count(), 0);
  EXPECT_EQ(d.Window().m_bEscModelSelected, 0);
}

// Outside a device mode, Fix mode toggles only its own mark and the link's FixMode flag. The
// status, the model box and the mode all stay as they were.
TEST_F(WindowTest, FixModeInModeNoneFlipsOnlyItsMark) {
  ASSERT_TRUE(Open());
  auto& d = *m_dlg;
  d.m_actFixMode->trigger();
  EXPECT_TRUE(d.m_actFixMode->isChecked());
  EXPECT_EQ(d.Link().FixMode(), true);
  EXPECT_EQ(d.StatusText(), "Please select a device from the menu");
  EXPECT_EQ(d.m_boxEscModel->Face(), 137);
  EXPECT_EQ(d.Link().Mode(), ModeNone);
  d.m_actFixMode->trigger();
  EXPECT_FALSE(d.m_actFixMode->isChecked());
  EXPECT_EQ(d.Link().FixMode(), false);
}

// version is what the simulated ESC reports. selectedModel and selectedFirmware are the expected
// choices, with "" meaning none. modelFace, fwName and firmwareList are the expected model box
// face, ESC status label and firmware entries.
struct EscRow {
  const char* name;
  Version version;
  const char* selectedModel;  // "" when the model part is reset
  int modelFace;
  const char* fwName;
  QStringList firmwareList;
  const char* selectedFirmware;
};

class EscRowTest : public WindowTest, public ::testing::WithParamInterface<EscRow> {};

TEST_P(EscRowTest, IdentifiedEscShowsItsRow) {
  const EscRow& row = GetParam();
  Plug(EscSim(1, row.version));
  ASSERT_TRUE(Open());
  ChooseEscAndWait();
  auto& d = *m_dlg;
  EXPECT_EQ(Selected(d.m_cbEscModel), row.selectedModel);
  EXPECT_EQ(d.m_boxEscModel->Face(), row.modelFace);
  // An empty selectedModel stands for no selection. The label then shows the placeholder in yellow
  // instead of the model in the dark colour.
  EXPECT_EQ(d.m_lblEscModel->text(), *row.selectedModel ? row.selectedModel : "None Selected");
  EXPECT_EQ(d.m_lblEscModel->Colours().text, *row.selectedModel ? kDark : kYellow);
  EXPECT_EQ(d.m_boxEsc->Face(), 132);
  EXPECT_EQ(d.m_lblEscStatus->text(), row.fwName);
  EXPECT_EQ(d.m_lblEscStatus->Colours().text, kDark);
  EXPECT_EQ(Entries(d.m_cbEscFirmware), row.firmwareList);
  EXPECT_EQ(Selected(d.m_cbEscFirmware), row.selectedFirmware);
  EXPECT_EQ(d.m_boxCard->Face(), 139);
  EXPECT_EQ(d.m_lblCardStatus->Colours().text, kYellow);

  // Choosing the checked mode again changes nothing and keeps the port open.
  d.m_actEsc->trigger();
  EXPECT_TRUE(d.Link().m_serial.IsOpen());
  EXPECT_EQ(d.Link().State(), DezaIdentified);
  EXPECT_EQ(d.m_lblEscStatus->text(), row.fwName);
}

// In the NeitherName row the model part is reset to face 131 with an empty firmware list, while
// the ESC box still shows the identified face 132.
INSTANTIATE_TEST_SUITE_P(
    Rows, EscRowTest,
    ::testing::Values(
        EscRow{"BothNames", kVortexa, "Vortexa 60", 138, "Vortexa 60 V2.1",
               {"VX60_V21", "VX60_V22"}, "VX60_V21"},
        // TL45_V29 is withdrawn: the model is known, the version is not.
        EscRow{"FirmwareModelWins", kMismatch, "Talon 45", 138, "Unknown Version",
               {"TL45_V29", "TL45_V30"}, ""},
        EscRow{"UnknownVersion", {4, 5, 3, 7, 1, 4, 5, 3}, "Talon 45", 138,
               "Unknown Version", {"TL45_V29", "TL45_V30"}, ""},
        EscRow{"NeitherName", {9, 9, 9, 9, 9, 9, 9, 9}, "", 131, "Unknown Version", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The model is chosen while the device is held. Once it is identified as a model the list lacks,
// the user's choice and its firmware list stay, no firmware is selected, and the status label
// shows the identified name.
TEST_F(WindowTest, EscModelTheListLacksKeepsTheUsersSelection) {
  Plug(EscSim(1, {6, 12, 1, 0, 1, 12, 0, 1}));  // Marlin 120: a withdrawn model
  HoldDevice(0xD5);
  ASSERT_TRUE(Open());
  auto& d = *m_dlg;
  ChooseHeld(d.m_actEsc, 0xD5);
  d.m_cbEscModel->SelectExact("Talon 45");
  // Clearing the simulator's faults lets identification go ahead, which is only after the user's
  // choice above.
  m_sim->ClearFaults();
  ASSERT_TRUE(WaitUntil([&] { return Identified() && ShowsStatus("Please Select ESC Firmware"); }));
  EXPECT_EQ(Selected(d.m_cbEscModel), "Talon 45");
  EXPECT_EQ(d.m_boxEscModel->Face(), 138);
  EXPECT_EQ(d.m_lblEscModel->text(), "Talon 45");
  EXPECT_EQ(Entries(d.m_cbEscFirmware), QStringList({"TL45_V29", "TL45_V30"}));
  EXPECT_EQ(d.m_cbEscFirmware->currentIndex(), -1);
  EXPECT_EQ(d.m_lblEscStatus->text(), "Marlin 120 V1.0");
}

// A card whose version is known selects its own firmware over the user's earlier choice. An
// unknown version keeps the user's choice.
TEST_F(WindowTest, ProgramCardRows) {
  struct Case {
    Version version;
    const char* fwName;
    const char* selected;  // the user chose CVC_V16 before identification
  };
  for (const Case& c : {Case{kCorvid, "Corvid Card V1.5", "CVC_V15"},
                        Case{{5, 1, 9, 1, 1, 7, 0, 0}, "Unknown Version", "CVC_V16"}}) {
    SCOPED_TRACE(c.fwName);
    Plug(CardSim(c.version));
    HoldDevice(0xD4);
    ASSERT_TRUE(Open());
    auto& d = *m_dlg;
    ChooseHeld(d.m_actProgramCard, 0xD4);
    d.m_cbCardFirmware->SelectExact("CVC_V16");
    m_sim->ClearFaults();
    ASSERT_TRUE(WaitUntil([&] { return Identified() && ShowsStatus("Please Select Program Card Firmware"); }));
    EXPECT_EQ(d.m_boxCard->Face(), 140);
    EXPECT_EQ(d.m_lblCardStatus->text(), c.fwName);
    EXPECT_EQ(d.m_lblCardStatus->Colours().text, kDark);
    EXPECT_EQ(Selected(d.m_cbCardFirmware), c.selected);
    EXPECT_EQ(d.m_boxEscModel->Face(), 131);
    EXPECT_EQ(d.m_boxEsc->Face(), 131);
    EXPECT_EQ(d.m_lblEscStatus->Colours().text, kYellow);
    // The window and simulator are dropped each pass, so the next Plug and Open start fresh.
    m_dlg->Shutdown();
    m_dlg.reset();
    m_sim.reset();
  }
}

}  // namespace
}  // namespace deza::apptest
