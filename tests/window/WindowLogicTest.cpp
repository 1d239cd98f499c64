// The window's behaviour without a toolkit: the window logic against the
// in-memory controls, the shipped product database and a device link whose
// port is a stand-in (opened and closed, never spoken to). The monitor is not
// running; each test plays its part by setting the link state and the
// identification and asking for a refresh, as the monitor does.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/Text.h"
#include "tests/support/FakeSerialBackend.h"
#include "tests/support/LinkStateForTests.h"
#include "tests/support/TestSupport.h"
#include "tests/window/FakeWindowControls.h"
#include "window/WindowLogic.h"

namespace deza {

// Readable texts in failure messages.
inline void PrintTo(const std::u16string& s, std::ostream* os) { *os << '"' << ToUtf8(s) << '"'; }

namespace {

using test::FakeWindowControls;
using Files = std::vector<std::u16string>;

// A port that opens and closes and carries nothing.
std::unique_ptr<ISerialBackend> StandInPort(test::FakePortLog& log) {
  // The tests assert that OpenPort succeeds on this port and read its closes through the shared
  // log, so a mode command's close of the port can be counted exactly.
  return std::make_unique<test::FakeSerialBackend>(log, test::FakeSerialBackend::OpensEvery());
}

// The link needs a view to call back into; this one paints nothing, so only a test's own
// RefreshDeviceView call changes the controls.
class NoView : public IDeviceView {
 public:
  void RefreshDeviceView() override {}
};

// Ends in a slash, the form of folder that OpenDatabase is given everywhere in this file.
std::u16string DataDir() { return FromUtf8(test::DataDir().string() + "/"); }

// The software model is the one the window shows as the ESC model, and wins over the hardware
// model when both are set (row EscFirmwareModelWins: Kestrel X8 and Talon 45 give Talon 45). The
// firmware name becomes the ESC label, and the file is the entry selected in the ESC firmware
// list.
SIdentity Id(std::u16string hw, std::u16string sw, std::u16string fwName, std::u16string fwFile) {
  SIdentity id;
  id.m_strHwModel = std::move(hw);
  id.m_strSwModel = std::move(sw);
  id.m_strFwName = std::move(fwName);
  id.m_strFwFile = std::move(fwFile);
  return id;
}

// The two text colours a status label can have; ExpectColoursFollowTheFaces compares each label
// against them.
const SRgb kDark{1, 1, 0};
const SRgb kYellow{255, 242, 0};

// One window logic, link and product database for each test, wired as the session wires them, but
// with the start callback and port log open to the test.
class WindowLogicTest : public ::testing::Test {
 protected:
  // The start callback counts every request and answers with m_workerStarts, so a test can make a
  // start fail the way it fails while a worker still runs.
  WindowLogicTest()
      : m_link(m_db, m_view, {}, StandInPort(m_port)),
        m_logic(m_ui, m_db, m_link, [this] {
          ++m_startRequests;
          return m_workerStarts;
        }) {}

  // Every TEST_F begins from the controls InitControls fills from the shipped database, with no
  // mode chosen and no check mark set.
  void SetUp() override {
    ASSERT_TRUE(m_logic.OpenDatabase(DataDir()));
    m_logic.InitControls();
  }

  // Gives a later mode or Fix Mode command an open port to close, which m_port.closes then counts.
  void OpenPort() { ASSERT_TRUE(m_link.m_serial.OpenPort(u"ttyStandIn0")); }

  // What the monitor does when it has identified the device.
  void Identify(const SIdentity& id) {
    // Identity first, then state, then a refresh, so that the refresh already reads the new
    // identity.
    m_link.SetIdentity(id);
    LinkStateForTests::SetState(m_link, DezaIdentified);
    m_logic.RefreshDeviceView();
  }

  // The device mode through the Device menu, the way the user chooses it.
  void Choose(MenuItem item) {
    // Each item goes to its own handler, which decides by the current check marks.
    if (item == MenuItem::Esc) m_logic.OnDeviceEsc();
    if (item == MenuItem::ProgramCard) m_logic.OnDeviceProgramCard();
    if (item == MenuItem::FixMode) m_logic.OnDeviceFixMode();
  }

  int Face(StatusBox box) { return m_ui.faces[box]; }
  std::u16string Text(Label label) { return m_ui.labels[label]; }

  // A label's text is dark exactly when its box shows the yellow face.
  void ExpectColoursFollowTheFaces() {
    // Each label beside its status box, with the face number that should turn the label's text
    // dark.
    const struct {
      Label label;
      StatusBox box;
      int yellowFace;
    } pairs[] = {{Label::CardStatus, StatusBox::ProgramCard, 140},
                 {Label::EscModel, StatusBox::EscModel, 138},
                 {Label::EscStatus, StatusBox::Esc, 132}};
    for (const auto& p : pairs) {
      SCOPED_TRACE(static_cast<int>(p.label));
      const STextStyle style = m_logic.LabelStyle(p.label);
      // Any face other than the listed one must give yellow text, and no label here ever has a
      // white background.
      EXPECT_EQ(style.text, Face(p.box) == p.yellowFace ? kDark : kYellow);
      EXPECT_FALSE(style.whiteBackground);
    }
  }

  // Members are built in declaration order: m_port comes before m_link, which takes a port logging
  // into it, and m_link comes before m_logic, which holds it.
  FakeWindowControls m_ui;
  ProductDb m_db;
  NoView m_view;
  test::FakePortLog m_port;
  CDezaLink m_link;
  // Read only when the start callback runs, which is after construction, so their place after
  // m_link is enough.
  int m_startRequests = 0;
  bool m_workerStarts = true;
  CWindowLogic m_logic;
};

// ---- Start-up -------------------------------------------------------------------

TEST_F(WindowLogicTest, StartFillsTheTitleTheLabelsAndBothListsFromTheDatabase) {
  // Title and version come from the database that SetUp opened.
  EXPECT_EQ(m_ui.title, u"Velbrook Vevaro ORSAN USB Deza");
  EXPECT_EQ(Text(Label::Version), u"V3.3");
  // Only enabled rows; the ESC models of DeviceType 1, the first Program
  // Card model's files.
  EXPECT_EQ(m_ui.lists[ListBox::CardFirmware].entries, (Files{u"CVC_V15", u"CVC_V16"}));
  EXPECT_EQ(m_ui.lists[ListBox::EscModel].entries, (Files{u"Kestrel X8", u"Talon 45", u"Vortexa 60"}));
  for (MenuItem item : {MenuItem::Esc, MenuItem::ProgramCard, MenuItem::FixMode}) {
    EXPECT_FALSE(m_ui.IsMenuChecked(item));
    EXPECT_TRUE(m_ui.IsMenuEnabled(item));
  }
  EXPECT_EQ(m_logic.DbVersion().m_strDbVersion, u"PDB 2026.12.1");
  EXPECT_TRUE(m_ui.boxes.empty());
}

// Each case builds its own controls, link and logic, so the one box and the empty change list
// belong to that case alone.
TEST_F(WindowLogicTest, DatabaseThatCannotBeOpenedShowsItsErrorAndTouchesNoControl) {
  struct Case {
    bool folderInsteadOfFile;
    const char16_t* text;
  };
  for (const Case& c : {Case{false, u"The database is lost, please reinstall the program!"},
                        Case{true, u"Failed to open the database!"}}) {
    SCOPED_TRACE(ToUtf8(c.text));
    test::TempDir dir;
    // A folder with the database's name makes the file present but not openable; an empty folder
    // gives the lost-database text instead.
    if (c.folderInsteadOfFile) std::filesystem::create_directory(dir / "ProductData.db");
    FakeWindowControls ui;
    ProductDb db;
    CDezaLink link(db, m_view, {}, StandInPort(m_port));
    int starts = 0;
    // The comma operator counts the request and still answers true.
    CWindowLogic logic(ui, db, link, [&] { return ++starts, true; });
    // Nothing should be started or shown here: the logic fails before any control is filled.
    EXPECT_FALSE(logic.OpenDatabase(FromUtf8(dir.path().string() + "/")));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, c.text);
    EXPECT_EQ(ui.boxes[0].caption, u"Error");
    EXPECT_EQ(ui.boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(ui.boxes[0].buttons, MessageButtons::Ok);
    EXPECT_TRUE(ui.changes.empty());
    EXPECT_EQ(logic.DbVersion().m_strDbVersion, u"");
  }
}

// ---- What the window shows ------------------------------------------------------

enum class Command { None, Esc, ProgramCard };

// One scenario of the device view: a mode command, the user's picks, then the link state and
// identity the monitor would report, followed by the whole window state that should result.
struct ViewRow {
  const char* name;
  Command command;
  DezaState state;
  SIdentity id;
  // What the user picked after the command, before the refresh ("" none).
  const char16_t* userModel;
  const char16_t* userCardFile;
  // Expected: faces and labels of the three boxes.
  int cardFace, modelFace, escFace;
  const char16_t* cardLabel;
  const char16_t* modelLabel;
  const char16_t* escLabel;
  // The lists' selections ("" none) and, where the window sets them, edit
  // texts (nullptr: not looked at).
  const char16_t* cardSelected;
  const char16_t* cardEdit;
  const char16_t* modelSelected;
  const char16_t* modelEdit;
  Files escFiles;
  const char16_t* escSelected;
  const char16_t* escEdit;
  const char16_t* status;
};

// Its model is in the ESC model list and its file VX60_V21 is among that model's firmware files.
const SIdentity kVortexa = Id(u"Vortexa 60", u"Vortexa 60", u"Vortexa 60 V2.1", u"VX60_V21");
const SIdentity kMarlin = Id(u"Marlin 120", u"Marlin 120", u"Marlin 120 V1.0", u"MR120_V10");  // not listed
// Its file CVC_V15 is the first entry in the card firmware list.
const SIdentity kCorvid = Id(u"Corvid Card", u"Corvid Card", u"Corvid Card V1.5", u"CVC_V15");

// The edit texts a list shows while nothing in it is selected.
const char16_t kCardPrompt[] = u"Select Program Card Firmware";
const char16_t kModelPrompt[] = u"Select ESC Model";
const char16_t kEscPrompt[] = u"Select ESC Firmware";

// Cases differing only in letter case show that matching against the lists is case-sensitive:
// "vortexa 60" selects no model and leaves the face at 131, and "cvc_v15" selects no card file.
// With no command, as in the first row, the refresh leaves the faces 139, 137 and 131 that
// InitControls set.
const ViewRow kViewRows[] = {
    {"StartIgnoresEveryRefresh", Command::None, DezaIdentified, kVortexa, u"", u"",
     139, 137, 131, u"Disconnected", u"None Selected", u"Disconnected",
     u"", kCardPrompt, u"", kModelPrompt, {}, u"", kEscPrompt, u"Please select a device from the menu"},
    {"EscDisconnectedResetsTheUsersModel", Command::Esc, DezaDisconnected, kVortexa, u"Talon 45", u"",
     139, 131, 131, u"Disconnected", u"None Selected", u"Disconnected",
     u"", kCardPrompt, u"", kModelPrompt, {}, u"", kEscPrompt, u"Please Connect to Program Card + ESC"},
    {"EscPortOpen", Command::Esc, DezaPortOpen, kVortexa, u"", u"",
     139, 131, 131, u"Disconnected", u"None Selected", u"Disconnected",
     u"", kCardPrompt, u"", kModelPrompt, {}, u"", kEscPrompt, u"Please Connect to Program Card + ESC"},
    {"EscIdentified", Command::Esc, DezaIdentified, kVortexa, u"", u"",
     139, 138, 132, u"Disconnected", u"Vortexa 60", u"Vortexa 60 V2.1",
     u"", kCardPrompt, u"Vortexa 60", nullptr, {u"VX60_V21", u"VX60_V22"}, u"VX60_V21", nullptr,
     u"Please Select ESC Firmware"},
    // The firmware's model wins; a withdrawn image is still listed.
    {"EscFirmwareModelWins", Command::Esc, DezaIdentified,
     Id(u"Kestrel X8", u"Talon 45", u"Talon 45 V3.0", u"TL45_V30"), u"Vortexa 60", u"",
     139, 138, 132, u"Disconnected", u"Talon 45", u"Talon 45 V3.0",
     u"", kCardPrompt, u"Talon 45", nullptr, {u"TL45_V29", u"TL45_V30"}, u"TL45_V30", nullptr,
     u"Please Select ESC Firmware"},
    {"EscOnlyTheHardwareModelKnown", Command::Esc, DezaIdentified,
     Id(u"Kestrel X8", u"", u"Unknown Version", u""), u"", u"",
     139, 138, 132, u"Disconnected", u"Kestrel X8", u"Unknown Version",
     u"", kCardPrompt, u"Kestrel X8", nullptr, {u"KX8_V09B", u"KX8_V10", u"KX8_V11"}, u"", nullptr,
     u"Please Select ESC Firmware"},
    {"EscModelTheListLacksKeepsTheUsersChoice", Command::Esc, DezaIdentified, kMarlin, u"Talon 45", u"",
     139, 138, 132, u"Disconnected", u"Talon 45", u"Marlin 120 V1.0",
     u"", kCardPrompt, u"Talon 45", nullptr, {u"TL45_V29", u"TL45_V30"}, u"", nullptr,
     u"Please Select ESC Firmware"},
    {"EscModelTheListLacksWithoutChoice", Command::Esc, DezaIdentified, kMarlin, u"", u"",
     139, 131, 132, u"Disconnected", u"None Selected", u"Marlin 120 V1.0",
     u"", kCardPrompt, u"", kModelPrompt, {}, u"", kEscPrompt, u"Please Select ESC Firmware"},
    {"EscModelDiffersOnlyInCase", Command::Esc, DezaIdentified,
     Id(u"", u"vortexa 60", u"Vortexa 60 V2.1", u"VX60_V21"), u"", u"",
     139, 131, 132, u"Disconnected", u"None Selected", u"Vortexa 60 V2.1",
     u"", kCardPrompt, u"", kModelPrompt, {}, u"", kEscPrompt, u"Please Select ESC Firmware"},
    {"EscNeitherModelKnownResetsTheUsersModel", Command::Esc, DezaIdentified,
     Id(u"", u"", u"Unknown Version", u""), u"Talon 45", u"",
     139, 131, 132, u"Disconnected", u"None Selected", u"Unknown Version",
     u"", kCardPrompt, u"", kModelPrompt, {}, u"", kEscPrompt, u"Please Select ESC Firmware"},
    {"CardDisconnectedResetsTheUsersFile", Command::ProgramCard, DezaDisconnected, kCorvid, u"", u"CVC_V16",
     139, 131, 131, u"Disconnected", u"None Selected", u"Disconnected",
     u"", kCardPrompt, u"", kModelPrompt, {}, u"", kEscPrompt, u"Please Connect to Program Card"},
    {"CardPortOpen", Command::ProgramCard, DezaPortOpen, kCorvid, u"", u"",
     139, 131, 131, u"Disconnected", u"None Selected", u"Disconnected",
     u"", kCardPrompt, u"", kModelPrompt, {}, u"", kEscPrompt, u"Please Connect to Program Card"},
    {"CardIdentified", Command::ProgramCard, DezaIdentified, kCorvid, u"", u"CVC_V16",
     140, 131, 131, u"Corvid Card V1.5", u"None Selected", u"Disconnected",
     u"CVC_V15", nullptr, u"", kModelPrompt, {}, u"", kEscPrompt, u"Please Select Program Card Firmware"},
    {"CardFileTheListLacksKeepsTheUsersChoice", Command::ProgramCard, DezaIdentified,
     Id(u"Corvid Card", u"Corvid Card", u"Corvid Card V1.4", u"CVC_V14"), u"", u"CVC_V16",
     140, 131, 131, u"Corvid Card V1.4", u"None Selected", u"Disconnected",
     u"CVC_V16", nullptr, u"", kModelPrompt, {}, u"", kEscPrompt, u"Please Select Program Card Firmware"},
    {"CardFileTheListLacksWithoutChoice", Command::ProgramCard, DezaIdentified,
     Id(u"Corvid Card", u"Corvid Card", u"Corvid Card V1.4", u"CVC_V14"), u"", u"",
     140, 131, 131, u"Corvid Card V1.4", u"None Selected", u"Disconnected",
     u"", kCardPrompt, u"", kModelPrompt, {}, u"", kEscPrompt, u"Please Select Program Card Firmware"},
    {"CardFileDiffersOnlyInCase", Command::ProgramCard, DezaIdentified,
     Id(u"Corvid Card", u"Corvid Card", u"Corvid Card V1.5", u"cvc_v15"), u"", u"",
     140, 131, 131, u"Corvid Card V1.5", u"None Selected", u"Disconnected",
     u"", kCardPrompt, u"", kModelPrompt, {}, u"", kEscPrompt, u"Please Select Program Card Firmware"},
};

// Lets test output name the failing row instead of dumping its bytes.
void PrintTo(const ViewRow& row, std::ostream* os) { *os << row.name; }

// Each row of kViewRows runs on a fresh fixture, so no row sees a mode left over from another.
class ViewRowTest : public WindowLogicTest, public ::testing::WithParamInterface<ViewRow> {};

// The command comes first, then the user's picks, then the link's report and a refresh, in the
// order the monitor would deliver them after the user acted.
TEST_P(ViewRowTest, TheWindowShowsItsRow) {
  const ViewRow& row = GetParam();
  if (row.command == Command::Esc) m_logic.OnDeviceEsc();
  if (row.command == Command::ProgramCard) m_logic.OnDeviceProgramCard();
  // A row leaves the pick out by giving an empty text, whose first character ends the string.
  if (*row.userModel) { ASSERT_TRUE(m_ui.UserSelects(ListBox::EscModel, row.userModel)); }
  if (*row.userCardFile) { ASSERT_TRUE(m_ui.UserSelects(ListBox::CardFirmware, row.userCardFile)); }
  m_link.SetIdentity(row.id);
  LinkStateForTests::SetState(m_link, row.state);
  m_logic.RefreshDeviceView();

  EXPECT_EQ(Face(StatusBox::ProgramCard), row.cardFace);
  EXPECT_EQ(Face(StatusBox::EscModel), row.modelFace);
  EXPECT_EQ(Face(StatusBox::Esc), row.escFace);
  EXPECT_EQ(Text(Label::CardStatus), row.cardLabel);
  EXPECT_EQ(Text(Label::EscModel), row.modelLabel);
  EXPECT_EQ(Text(Label::EscStatus), row.escLabel);
  EXPECT_EQ(m_ui.Selected(ListBox::CardFirmware), row.cardSelected);
  if (row.cardEdit) { EXPECT_EQ(m_ui.lists[ListBox::CardFirmware].editText, row.cardEdit); }
  // The card list keeps its start-up entries whatever the row, so a refresh never refills it.
  EXPECT_EQ(m_ui.lists[ListBox::CardFirmware].entries, (Files{u"CVC_V15", u"CVC_V16"}));
  EXPECT_EQ(m_ui.Selected(ListBox::EscModel), row.modelSelected);
  if (row.modelEdit) { EXPECT_EQ(m_ui.lists[ListBox::EscModel].editText, row.modelEdit); }
  // The model list likewise keeps its three models; only its selection and edit text change.
  EXPECT_EQ(m_ui.lists[ListBox::EscModel].entries.size(), 3u);
  EXPECT_EQ(m_ui.lists[ListBox::EscFirmware].entries, row.escFiles);
  EXPECT_EQ(m_ui.Selected(ListBox::EscFirmware), row.escSelected);
  if (row.escEdit) { EXPECT_EQ(m_ui.lists[ListBox::EscFirmware].editText, row.escEdit); }
  EXPECT_EQ(m_ui.status, row.status);
  // The flag follows the model face: 138 gives 1 (EscIdentified), and 131 gives 0
  // (EscModelTheListLacksWithoutChoice).
  EXPECT_EQ(m_logic.m_bEscModelSelected, row.modelFace == 138 ? 1 : 0);
  ExpectColoursFollowTheFaces();
  EXPECT_TRUE(m_ui.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, ViewRowTest, ::testing::ValuesIn(kViewRows),
                         [](const auto& info) { return std::string(info.param.name); });

// With no mode chosen the refresh changes nothing; the change log is cleared each time, so each
// state is checked on its own.
TEST_F(WindowLogicTest, RefreshInModeNoneChangesNothingWhateverTheLinkState) {
  for (DezaState state : {DezaDisconnected, DezaPortOpen, DezaIdentified}) {
    m_ui.changes.clear();
    m_link.SetIdentity(kVortexa);
    LinkStateForTests::SetState(m_link, state);
    m_logic.RefreshDeviceView();
    EXPECT_TRUE(m_ui.changes.empty()) << "state " << int(state);
  }
}

// After a drop following identification the ESC part returns to its disconnected faces, prompts
// and empty firmware list, and the model flag goes back to 0.
TEST_F(WindowLogicTest, LinkLostAfterIdentificationShowsTheDisconnectedRowAgain) {
  m_logic.OnDeviceEsc();
  Identify(kVortexa);
  ASSERT_EQ(Face(StatusBox::Esc), 132);
  LinkStateForTests::SetState(m_link, DezaDisconnected);
  m_logic.RefreshDeviceView();
  EXPECT_EQ(Face(StatusBox::EscModel), 131);
  EXPECT_EQ(Text(Label::EscModel), u"None Selected");
  EXPECT_EQ(Face(StatusBox::Esc), 131);
  EXPECT_EQ(Text(Label::EscStatus), u"Disconnected");
  EXPECT_EQ(m_ui.Selected(ListBox::EscModel), u"");
  EXPECT_EQ(m_ui.lists[ListBox::EscModel].editText, u"Select ESC Model");
  EXPECT_TRUE(m_ui.lists[ListBox::EscFirmware].entries.empty());
  EXPECT_EQ(m_ui.lists[ListBox::EscFirmware].editText, u"Select ESC Firmware");
  EXPECT_EQ(m_ui.status, u"Please Connect to Program Card + ESC");
  EXPECT_EQ(m_logic.m_bEscModelSelected, 0);
  ExpectColoursFollowTheFaces();
}

// ---- Device menu ----------------------------------------------------------------

struct ModeCase {
  MenuItem item;
  MenuItem other;
  DeviceMode mode;
  const char16_t* status;
};

// Each mode is paired with the other one, so every case switches the window from one mode to the
// other.
const ModeCase kModes[] = {
    {MenuItem::Esc, MenuItem::ProgramCard, ModeEsc, u"Please Connect to Program Card + ESC"},
    {MenuItem::ProgramCard, MenuItem::Esc, ModeProgramCard, u"Please Connect to Program Card"},
};

// The cases share the fixture: the second one's Choose(Esc) finds Esc already checked by the first
// case and does nothing, yet the identification and the newly opened port still give it something
// to reset.
TEST_F(WindowLogicTest, ModeCommandResetsTheLinkClosesThePortAndMovesTheCheckMarks) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(int(c.mode));
    // The other mode was chosen and its device identified.
    Choose(c.other);
    Identify(c.other == MenuItem::Esc ? kVortexa : kCorvid);
    OpenPort();
    // Taken after the port opens, so the command must add exactly one close.
    const int closes = m_port.closes;
    Choose(c.item);
    EXPECT_EQ(m_link.Mode(), c.mode);
    EXPECT_EQ(m_link.State(), DezaDisconnected);
    EXPECT_FALSE(m_link.m_serial.IsOpen());
    EXPECT_EQ(m_port.closes, closes + 1);
    EXPECT_TRUE(m_ui.IsMenuChecked(c.item));
    EXPECT_FALSE(m_ui.IsMenuChecked(c.other));
    EXPECT_EQ(m_ui.status, c.status);
    // Both parts of the window are back to their empty state.
    EXPECT_EQ(Face(StatusBox::ProgramCard), 139);
    EXPECT_EQ(Text(Label::CardStatus), u"Disconnected");
    EXPECT_EQ(m_ui.Selected(ListBox::CardFirmware), u"");
    EXPECT_EQ(m_ui.lists[ListBox::CardFirmware].editText, u"Select Program Card Firmware");
    EXPECT_EQ(Face(StatusBox::EscModel), 131);
    EXPECT_EQ(Face(StatusBox::Esc), 131);
    EXPECT_TRUE(m_ui.lists[ListBox::EscFirmware].entries.empty());
    ExpectColoursFollowTheFaces();
  }
}

// The repeat command must leave the change log, the port and the identified state as they were.
TEST_F(WindowLogicTest, ChoosingTheCheckedModeAgainChangesNothingAndKeepsThePortOpen) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(int(c.mode));
    Choose(c.item);
    Identify(c.item == MenuItem::Esc ? kVortexa : kCorvid);
    OpenPort();
    m_ui.changes.clear();
    const int closes = m_port.closes;
    Choose(c.item);
    EXPECT_TRUE(m_ui.changes.empty());
    EXPECT_TRUE(m_link.m_serial.IsOpen());
    EXPECT_EQ(m_port.closes, closes);
    EXPECT_EQ(m_link.State(), DezaIdentified);
    // Closed by hand so the next case's OpenPort starts from a closed port.
    m_link.m_serial.ClosePort();
  }
}

// Setting the mark directly, without a command, shows that the handler reads the mark and leaves
// the link's mode at ModeNone.
TEST_F(WindowLogicTest, ModeCommandsGoByTheCheckMarksNotTheModeField) {
  // A check mark already on the ESC item: the command does nothing, even
  // though no mode was chosen yet.
  m_ui.checked[MenuItem::Esc] = true;
  m_ui.changes.clear();
  m_logic.OnDeviceEsc();
  EXPECT_EQ(m_link.Mode(), ModeNone);
  EXPECT_TRUE(m_ui.changes.empty());
}

// The flag after the command is always the opposite of the check mark before it, whatever the flag
// was before.
struct FixCase {
  const char* name;
  Command mode;
  bool checkedBefore;
  int flagBefore;
  int flagAfter;
};

// Each case builds its own controls, link and port log, so the port's close count starts at 0 and
// the command must close the port exactly once.
TEST_F(WindowLogicTest, FixModeFlipsByItsCheckMarkResetsTheLinkAndKeepsTheMode) {
  const FixCase cases[] = {
      {"NoneOn", Command::None, false, 0, 1},
      {"NoneOff", Command::None, true, 1, 0},
      // The check mark decides, not the flag it should match.
      {"MarkWinsOverFlag", Command::None, true, 0, 0},
      {"EscOn", Command::Esc, false, 0, 1},
      {"CardOff", Command::ProgramCard, true, 1, 0},
  };
  for (const FixCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindowControls ui;
    ProductDb db;
    test::FakePortLog port;
    CDezaLink link(db, m_view, {}, StandInPort(port));
    // The start callback is never asked for here; it only has to exist.
    CWindowLogic logic(ui, db, link, [] { return true; });
    ASSERT_TRUE(logic.OpenDatabase(DataDir()));
    logic.InitControls();
    if (c.mode == Command::Esc) logic.OnDeviceEsc();
    if (c.mode == Command::ProgramCard) logic.OnDeviceProgramCard();
    const DeviceMode mode = link.Mode();
    ui.checked[MenuItem::FixMode] = c.checkedBefore;
    link.SetFixMode(c.flagBefore != 0);
    ASSERT_TRUE(link.m_serial.OpenPort(u"ttyStandIn0"));
    link.SetIdentity(kVortexa);
    LinkStateForTests::SetState(link, DezaIdentified);
    const std::u16string statusBefore = ui.status;
    ui.changes.clear();

    logic.OnDeviceFixMode();
    EXPECT_EQ(link.FixMode(), c.flagAfter != 0);
    EXPECT_EQ(ui.IsMenuChecked(MenuItem::FixMode), !c.checkedBefore);
    EXPECT_EQ(link.Mode(), mode);
    EXPECT_EQ(link.State(), DezaDisconnected);
    EXPECT_FALSE(link.m_serial.IsOpen());
    EXPECT_EQ(port.closes, 1);
    if (c.mode == Command::None) {
      // With no mode there is no status to reset, so the check mark is the only change recorded.
      EXPECT_EQ(ui.changes, std::vector<std::string>{"check"}) << "in ModeNone only the mark changes";
      EXPECT_EQ(ui.status, statusBefore);
    } else {
      EXPECT_EQ(ui.status, c.mode == Command::Esc ? u"Please Connect to Program Card + ESC"
                                                   : u"Please Connect to Program Card");
    }
  }
}

// ---- SAVE -------------------------------------------------------------------------

struct SaveCase {
  const char* name;
  Command mode;
  bool identifiedNow;  // else the link dropped after the identification
  const char16_t* hw;
  const char16_t* sw;
  std::vector<MessageAnswer> answers;
  bool warns;
  bool starts;
};

// Shown with Yes and No; only Yes lets the start go ahead.
const char16_t kMismatchWarning[] =
    u"The selected firmware does not match the current device model, are you sure you want to "
    u"update this firmware?";

// It warns only in ESC mode and only when both names are present and differ, letter case included.
// The identity is kept after the link drops, so AfterTheLinkDropped still warns and, answered Yes,
// starts.
TEST_F(WindowLogicTest, EscSaveWarnsWhenTheDevicesTwoModelsDiffer) {
  const SaveCase cases[] = {
      {"NotInEscMode", Command::None, true, u"Kestrel X8", u"Talon 45", {MessageAnswer::Yes}, false, false},
      {"InCardMode", Command::ProgramCard, true, u"Kestrel X8", u"Talon 45", {MessageAnswer::Yes}, false, false},
      {"SameModel", Command::Esc, true, u"Talon 45", u"Talon 45", {}, false, true},
      {"OnlyHardware", Command::Esc, true, u"Talon 45", u"", {}, false, true},
      {"OnlySoftware", Command::Esc, true, u"", u"Talon 45", {}, false, true},
      {"NeitherName", Command::Esc, true, u"", u"", {}, false, true},
      {"DifferAnswerNo", Command::Esc, true, u"Kestrel X8", u"Talon 45", {MessageAnswer::No}, true, false},
      {"DifferAnswerYes", Command::Esc, true, u"Kestrel X8", u"Talon 45", {MessageAnswer::Yes}, true, true},
      {"DifferOnlyInCase", Command::Esc, true, u"Talon 45", u"talon 45", {MessageAnswer::No}, true, false},
      {"AfterTheLinkDropped", Command::Esc, false, u"Kestrel X8", u"Talon 45", {MessageAnswer::Yes}, true, true},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so the next case's mode command is not skipped as already checked, since the
    // commands go by the marks.
    m_ui.checked.clear();
    m_ui.boxes.clear();
    m_startRequests = 0;
    if (c.mode == Command::Esc) m_logic.OnDeviceEsc();
    if (c.mode == Command::ProgramCard) m_logic.OnDeviceProgramCard();
    // No menu command leads back to ModeNone, so the link is set to it directly.
    if (c.mode == Command::None) m_link.SetDeviceMode(ModeNone);
    Identify(Id(c.hw, c.sw, u"", u""));
    // A refresh after the drop, as the monitor would make one.
    if (!c.identifiedNow) {
      LinkStateForTests::SetState(m_link, DezaDisconnected);
      m_logic.RefreshDeviceView();
    }
    // The fake answers the boxes in this order.
    m_ui.answers.assign(c.answers.begin(), c.answers.end());
    m_logic.OnEscSave();
    if (c.warns) {
      ASSERT_EQ(m_ui.boxes.size(), 1u);
      EXPECT_EQ(m_ui.boxes[0].text, kMismatchWarning);
      EXPECT_EQ(m_ui.boxes[0].caption, u"Warning");
      EXPECT_EQ(m_ui.boxes[0].icon, MessageIcon::Exclamation);
      EXPECT_EQ(m_ui.boxes[0].buttons, MessageButtons::YesNo);
    } else {
      EXPECT_TRUE(m_ui.boxes.empty());
    }
    EXPECT_EQ(m_startRequests, c.starts ? 1 : 0);
    // Ends the started update, if any, so the next case begins with the Device menu enabled again.
    m_logic.OnUpdateEnded();
  }
}

// Each case chooses a different mode from the one before, so every mode command here takes effect
// without any mark being cleared.
TEST_F(WindowLogicTest, CardSaveStartsTheWorkerOnlyInProgramCardMode) {
  struct Case {
    Command mode;
    int starts;
  };
  for (const Case& c : {Case{Command::None, 0}, Case{Command::Esc, 0}, Case{Command::ProgramCard, 1}}) {
    SCOPED_TRACE(int(c.mode));
    m_startRequests = 0;
    if (c.mode == Command::Esc) m_logic.OnDeviceEsc();
    if (c.mode == Command::ProgramCard) m_logic.OnDeviceProgramCard();
    // Neither the link nor the selection is looked at: the update reports those.
    m_logic.OnCardSave();
    EXPECT_EQ(m_startRequests, c.starts);
    EXPECT_TRUE(m_ui.boxes.empty());
    m_logic.OnUpdateEnded();
  }
}

// The menu follows the start callback's answer: when the start fails nothing is disabled, although
// the request was still counted.
TEST_F(WindowLogicTest, DeviceMenuIsOffFromTheWorkersStartToItsEnd) {
  const MenuItem items[] = {MenuItem::Esc, MenuItem::ProgramCard, MenuItem::FixMode, MenuItem::ConnectionCheck};
  m_logic.OnDeviceProgramCard();

  m_workerStarts = false;  // a worker still runs: nothing starts, nothing changes
  m_logic.OnCardSave();
  EXPECT_EQ(m_startRequests, 1);
  for (MenuItem item : items) EXPECT_TRUE(m_ui.IsMenuEnabled(item));

  m_workerStarts = true;
  m_logic.OnCardSave();
  for (MenuItem item : items) EXPECT_FALSE(m_ui.IsMenuEnabled(item));
  m_logic.OnUpdateEnded();
  for (MenuItem item : items) EXPECT_TRUE(m_ui.IsMenuEnabled(item));

  m_logic.OnDeviceEsc();
  m_logic.OnEscSave();
  for (MenuItem item : items) EXPECT_FALSE(m_ui.IsMenuEnabled(item));
  m_logic.OnUpdateEnded();
  for (MenuItem item : items) EXPECT_TRUE(m_ui.IsMenuEnabled(item));
}

// ---- SELECT -----------------------------------------------------------------------

struct SelectCase {
  // One SELECT press: the mode, whether VX60_V22 is the device's file, the model picked, and the
  // ESC firmware list and selection that should follow.
  const char* name;
  Command mode;
  bool identified;          // with VX60_V22 as the device's firmware file
  const char16_t* typed;    // typed into the model list's text field, or nullptr
  const char16_t* picked;   // the entry picked, or nullptr
  Files files;              // list 1010 afterwards
  const char16_t* fileSelected;
};

// The model face, label and flag follow the pick in every mode. The device's own file is selected
// only when the picked model is the one it was identified with.
TEST_F(WindowLogicTest, SelectTakesTheSelectedModelInEveryMode) {
  const SelectCase cases[] = {
      {"ModeNone", Command::None, false, nullptr, u"Talon 45", {u"TL45_V29", u"TL45_V30"}, u""},
      {"ProgramCardMode", Command::ProgramCard, false, nullptr, u"Kestrel X8",
       {u"KX8_V09B", u"KX8_V10", u"KX8_V11"}, u""},
      {"EscSelectsTheDevicesFile", Command::Esc, true, nullptr, u"Vortexa 60", {u"VX60_V21", u"VX60_V22"},
       u"VX60_V22"},
      {"AnotherModelThanTheDevices", Command::Esc, true, nullptr, u"Talon 45", {u"TL45_V29", u"TL45_V30"}, u""},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for the same reason as in the SAVE cases: otherwise a mode already checked would
    // make the command do nothing.
    m_ui.checked.clear();
    if (c.mode == Command::Esc) m_logic.OnDeviceEsc();
    if (c.mode == Command::ProgramCard) m_logic.OnDeviceProgramCard();
    if (c.identified) Identify(Id(u"Vortexa 60", u"Vortexa 60", u"Vortexa 60 V2.2", u"VX60_V22"));
    ASSERT_TRUE(m_ui.UserSelects(ListBox::EscModel, c.picked));
    m_logic.OnEscSelect();
    EXPECT_EQ(Face(StatusBox::EscModel), 138);
    EXPECT_EQ(Text(Label::EscModel), c.picked);
    EXPECT_EQ(m_logic.m_bEscModelSelected, 1);
    EXPECT_EQ(m_ui.lists[ListBox::EscFirmware].entries, c.files);
    EXPECT_EQ(m_ui.Selected(ListBox::EscFirmware), c.fileSelected);
    ExpectColoursFollowTheFaces();
  }
}

// A typed name is not a selection, so no control changes and the face stays at its start-up 137.
TEST_F(WindowLogicTest, SelectWithATypedModelNameDoesNothing) {
  m_ui.UserTypes(ListBox::EscModel, u"Vortexa 60");
  m_ui.changes.clear();
  m_logic.OnEscSelect();
  EXPECT_TRUE(m_ui.changes.empty());
  EXPECT_EQ(m_logic.m_bEscModelSelected, 0);
  EXPECT_EQ(Face(StatusBox::EscModel), 137);
  EXPECT_EQ(m_logic.GetSelectedEscModel(), u"");
}

// Whichever mode is chosen, a chosen model goes back to None Selected with an empty ESC firmware
// list; the two items differ, so both commands take effect.
TEST_F(WindowLogicTest, ModeCommandsPutAChosenModelBack) {
  for (MenuItem item : {MenuItem::ProgramCard, MenuItem::Esc}) {
    SCOPED_TRACE(int(item));
    ASSERT_TRUE(m_ui.UserSelects(ListBox::EscModel, u"Talon 45"));
    m_logic.OnEscSelect();
    ASSERT_EQ(Face(StatusBox::EscModel), 138);
    Choose(item);
    EXPECT_EQ(Face(StatusBox::EscModel), 131);
    EXPECT_EQ(Text(Label::EscModel), u"None Selected");
    EXPECT_EQ(m_logic.m_bEscModelSelected, 0);
    EXPECT_TRUE(m_ui.lists[ListBox::EscFirmware].entries.empty());
    ExpectColoursFollowTheFaces();
  }
}

// ---- What the worker and the painter ask --------------------------------------------

TEST_F(WindowLogicTest, WorkerTakesItsFileFromTheMatchingList) {
  // Nothing is selected at start, so neither list yields a file.
  EXPECT_EQ(m_logic.SelectedFirmware(FirmwareList::ProgramCard), std::nullopt);
  ASSERT_TRUE(m_ui.UserSelects(ListBox::CardFirmware, u"CVC_V16"));
  // Fills the ESC firmware list for the model, so the user has a file there to pick.
  m_logic.FillEscFirmwareList(u"Vortexa 60");
  EXPECT_EQ(m_logic.SelectedFirmware(FirmwareList::EscFirmware), std::nullopt);
  ASSERT_TRUE(m_ui.UserSelects(ListBox::EscFirmware, u"VX60_V22"));
  EXPECT_EQ(m_logic.SelectedFirmware(FirmwareList::ProgramCard), u"CVC_V16");
  EXPECT_EQ(m_logic.SelectedFirmware(FirmwareList::EscFirmware), u"VX60_V22");
}

// Unlike the status labels, these two texts keep one fixed style whatever the faces show.
TEST_F(WindowLogicTest, VersionAndStatusTextsAreDarkOnWhite) {
  const STextStyle version = m_logic.LabelStyle(Label::Version);
  const STextStyle status = CWindowLogic::StatusTextStyle();
  for (const STextStyle& s : {version, status}) {
    EXPECT_EQ(s.text, (SRgb{8, 22, 29}));
    EXPECT_TRUE(s.whiteBackground);
  }
}

}  // namespace
}  // namespace deza
