// The Win32 window against the simulated device on a COM port: the Device
// menu's rows, the three update protocols through the SAVE buttons, a failed
// transfer, the model-mismatch warning and closing during an update. Each
// suite needs the simulator started with its own arguments (see the
// CMakeLists that registers them).
#include "tests/app/win32/WindowFixture.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

#include "app/win32/ShutdownBlock.h"
#include "update/win32/ExecutionState.h"

namespace deza::win32test {
namespace {

class DeviceWindowTest : public WindowTest {
 protected:
  // The program's folder as a user may have chosen it, named in CJK with a
  // character outside the BMP, which no ANSI code page holds: the database
  // and every firmware file are opened by their UTF-16 paths, or the window
  // never identifies or updates anything.
  void SetUp() override {
    if (SimPort().empty()) GTEST_SKIP() << "no simulator (DEZA_TEST_PORT) for this suite";
    const std::filesystem::path dir = m_temp.path() / u8"\u56FA\u4EF6\U0001F600";
    std::filesystem::create_directory(dir);
    std::filesystem::copy_file(test::DataDir() / "ProductData.db", dir / "ProductData.db");
    std::filesystem::copy(test::DataDir() / "Firmware", dir / "Firmware", std::filesystem::copy_options::recursive);
    const std::wstring appDir = dir.wstring() + L"\\";
    ASSERT_TRUE(Open(std::u16string(appDir.begin(), appDir.end())));
  }

  // Chooses `entry` in a list as the user does and presses a SAVE button.
  void StartSave(int list, const wchar_t* entry, int button) {
    const LRESULT at = SendMessageW(Item(list), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(entry));
    ASSERT_NE(at, CB_ERR) << "no entry to choose";
    SendMessageW(Item(list), CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    m_status.clear();
    Click(button);
  }

  // StartSave, then serves the window until the worker has ended and its end
  // has arrived.
  void Save(int list, const wchar_t* entry, int button) {
    ASSERT_NO_FATAL_FAILURE(StartSave(list, entry, button));
    ASSERT_TRUE(PumpUntil([&] { return !m_dlg->Updater().WorkerRunning() && DeviceMenuEnabled(); }, 120000));
  }

  // The paced ESC update under way: its first percentage is shown.
  void StartEscUpdate() {
    ASSERT_NO_FATAL_FAILURE(StartSave(IDC_ESC_FIRMWARE, L"VX60_V22", IDC_ESC_SAVE));
    ASSERT_TRUE(PumpUntil([&] { return !Percentages(L"ESC Firmware Save \u2026. ").empty(); }));
  }

  // The percentages shown, in order, with the menu state at each.
  std::vector<int> Percentages(const std::wstring& prefix, bool* menuAlwaysOff = nullptr) const {
    std::vector<int> list;
    bool off = true;
    for (const SStatus& s : m_status) {
      if (s.text.rfind(prefix, 0) != 0 || s.text.back() != L'%') continue;
      list.push_back(std::stoi(s.text.substr(prefix.size())));
      off = off && !s.deviceMenuEnabled;
    }
    if (menuAlwaysOff) *menuAlwaysOff = off;
    return list;
  }

  test::TempDir m_temp;

  void ExpectRisingToHundred(const std::vector<int>& percentages) {
    ASSERT_FALSE(percentages.empty());
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
    EXPECT_EQ(std::adjacent_find(percentages.begin(), percentages.end()), percentages.end()) << "a repeated percentage";
    EXPECT_EQ(percentages.back(), 100);
  }
};

// ---- esc --version 0306020101060100 --version-after 0306020201060100 ---------

using EscRecords = DeviceWindowTest;

TEST_F(EscRecords, EscIdentifiedRowThenUpdateThroughSave) {
  ChooseEscAndWait();
  EXPECT_TRUE(MenuChecked(ID_DEVICE_ESC));
  EXPECT_EQ(SelectedEntry(Item(IDC_ESC_MODEL)), L"Vortexa 60");
  EXPECT_EQ(Text(IDC_ESC_MODEL_NAME), L"Vortexa 60");
  EXPECT_TRUE(ShowsFace(IDC_ESC_MODEL_BOX, 138));
  EXPECT_EQ(Text(IDC_ESC_STATUS), L"Vortexa 60 V2.1");
  EXPECT_TRUE(ShowsFace(IDC_ESC_BOX, 132));
  EXPECT_TRUE(ShowsFace(IDC_CARD_BOX, 139));
  EXPECT_EQ(Entries(Item(IDC_ESC_FIRMWARE)), (std::vector<std::wstring>{L"VX60_V21", L"VX60_V22"}));
  EXPECT_EQ(SelectedEntry(Item(IDC_ESC_FIRMWARE)), L"VX60_V21");

  // The same mode again changes nothing.
  m_status.clear();
  Command(ID_DEVICE_ESC);
  Pump();
  EXPECT_TRUE(m_status.empty());
  EXPECT_TRUE(Identified());

  Save(IDC_ESC_FIRMWARE, L"VX60_V22", IDC_ESC_SAVE);
  bool menuOff = false;
  ExpectRisingToHundred(Percentages(L"ESC Firmware Save \u2026. ", &menuOff));
  EXPECT_TRUE(menuOff) << "the Device menu took commands during the transfer";
  EXPECT_NE(std::find(StatusTexts().begin(), StatusTexts().end(), L"ESC Firmware Save complete"), StatusTexts().end());
  EXPECT_TRUE(m_boxes.empty());
  // The monitor identifies the ESC anew with its new firmware.
  EXPECT_TRUE(PumpUntil([&] { return Text(IDC_ESC_STATUS) == L"Vortexa 60 V2.2"; }));
  EXPECT_EQ(Status(), L"Please Select ESC Firmware");
}

TEST_F(EscRecords, ProgramCardModeWithAnEscBehindStaysDisconnected) {
  ChooseEscAndWait();
  Command(ID_DEVICE_PROGRAMCARD);
  EXPECT_EQ(Status(), L"Please Connect to Program Card");
  EXPECT_EQ(Text(IDC_ESC_STATUS), L"Disconnected");
  EXPECT_TRUE(ShowsFace(IDC_ESC_BOX, 131));
  EXPECT_TRUE(ShowsFace(IDC_ESC_MODEL_BOX, 131));
  EXPECT_EQ(Text(IDC_ESC_MODEL_NAME), L"None Selected");
  EXPECT_TRUE(Entries(Item(IDC_ESC_FIRMWARE)).empty());
  // A second's worth of monitor passes: the ESC does not answer the card's keep-alive.
  PumpUntil([] { return false; }, 1000);
  EXPECT_FALSE(Identified());
  EXPECT_EQ(Text(IDC_CARD_STATUS), L"Disconnected");
  EXPECT_TRUE(ShowsFace(IDC_CARD_BOX, 139));
}

// ---- esc --version 0306020101060100 --pace ----------------------------------

using EscClose = DeviceWindowTest;

TEST_F(EscClose, TheWindowStaysWhileTheUpdateWritesAndClosesOnceItHasEnded) {
  ChooseEscAndWait();
  ASSERT_NO_FATAL_FAILURE(StartEscUpdate());

  const struct {
    const char* name;
    std::function<void()> close;
    bool tellsWhy;  // answers with the box
  } ways[] = {
      {"Escape", [&] { KeyInList(IDC_ESC_FIRMWARE, VK_ESCAPE); }, false},
      {"Enter in a list", [&] { KeyInList(IDC_ESC_FIRMWARE, VK_RETURN); }, false},
      {"the close button", [&] { SendMessageW(m_hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); }, true},
      {"File > Exit", [&] { Command(ID_FILE_EXIT); }, true},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    m_boxes.clear();
    way.close();
    Pump();
    ASSERT_TRUE(m_dlg->Updater().WorkerRunning()) << "the update ran too short for this test";
    EXPECT_EQ(m_dlg->GetSafeHwnd(), m_hwnd);
    EXPECT_TRUE(IsWindowVisible(m_hwnd));
    if (way.tellsWhy) {
      ASSERT_EQ(m_boxes.size(), 1u);
      EXPECT_EQ(m_boxes[0].text,
                L"An update is running. Please wait until it has finished: closing now would leave the device "
                L"half-written.");
      EXPECT_EQ(m_boxes[0].caption, L"VelbrookVevaroOrsanUsbDeza");
      EXPECT_EQ(m_boxes[0].type, 0x30u);  // MB_OK | MB_ICONEXCLAMATION
      EXPECT_FALSE(m_boxes[0].windowGone);
    } else {
      EXPECT_TRUE(m_boxes.empty());
    }
  }

  // The update ends however the device takes it: at the line's own pace
  // this ESC may miss a record acknowledgement, and then its error box has
  // the window as its owner.
  m_boxes.clear();
  ASSERT_TRUE(PumpUntil([&] { return !m_dlg->Updater().WorkerRunning() && DeviceMenuEnabled(); }, 120000));
  const SUpdateResult result = m_dlg->Updater().LastResult();
  EXPECT_TRUE(result.outcome == UpdateOutcome::Completed || result.outcome == UpdateOutcome::TransferFailed)
      << ToUtf8(result.text);
  if (result.outcome == UpdateOutcome::TransferFailed) {
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_FALSE(m_boxes[0].windowGone);
    EXPECT_EQ(m_boxes[0].text, std::wstring(result.text.begin(), result.text.end()));
  }
  m_boxes.clear();

  SendMessageW(m_hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(PumpUntil([&] { return m_dlg->GetSafeHwnd() == nullptr; }));
  EXPECT_EQ(m_dlg->Result(), IDCANCEL);
  EXPECT_TRUE(m_boxes.empty());
  m_dlg->Shutdown();
  EXPECT_FALSE(m_dlg->Link().MonitorRunning());
  EXPECT_FALSE(m_dlg->Link().m_serial.IsOpen());
}

// What the window and the worker asked of Windows for sleep and shutdown,
// through the seams (wine keeps neither the execution state nor the reason).
struct SSystemHoldLog {
  std::mutex mutex;
  std::vector<std::pair<EXECUTION_STATE, DWORD>> states;  // the state asked for, by which thread
  std::vector<std::wstring> reasons;                      // each reason set
  int reasonsCleared = 0;
};
SSystemHoldLog g_holdLog;

EXECUTION_STATE WINAPI RecordExecutionState(EXECUTION_STATE state) {
  std::lock_guard lock(g_holdLog.mutex);
  g_holdLog.states.emplace_back(state, GetCurrentThreadId());
  return ES_CONTINUOUS;  // the state before, as Windows reports it
}
BOOL WINAPI RecordReasonCreate(HWND, LPCWSTR reason) {
  std::lock_guard lock(g_holdLog.mutex);
  g_holdLog.reasons.emplace_back(reason);
  return TRUE;
}
BOOL WINAPI RecordReasonDestroy(HWND) {
  std::lock_guard lock(g_holdLog.mutex);
  ++g_holdLog.reasonsCleared;
  return TRUE;
}

TEST_F(EscClose, ShutdownAndLogOffWaitForTheUpdateAndTheMachineStaysAwake) {
  const ExecutionStateCall systemState = SetExecutionStateCallForTests(RecordExecutionState);
  const ShutdownBlockCalls systemReason = SetShutdownBlockCallsForTests({RecordReasonCreate, RecordReasonDestroy});
  ChooseEscAndWait();
  EXPECT_EQ(SendMessageW(m_hwnd, WM_QUERYENDSESSION, 0, 0), TRUE) << "no update runs yet";
  EXPECT_FALSE(m_dlg->BlocksShutdown());

  ASSERT_NO_FATAL_FAILURE(StartEscUpdate());
  ASSERT_TRUE(m_dlg->Updater().WorkerRunning()) << "the update ran too short for this test";
  for (const LPARAM why : {LPARAM{0}, LPARAM{ENDSESSION_LOGOFF}, LPARAM{ENDSESSION_CRITICAL}}) {
    SCOPED_TRACE(why);
    EXPECT_EQ(SendMessageW(m_hwnd, WM_QUERYENDSESSION, 0, why), FALSE);
  }
  EXPECT_TRUE(m_dlg->BlocksShutdown());
  {
    std::lock_guard lock(g_holdLog.mutex);
    EXPECT_EQ(g_holdLog.reasons,
              std::vector<std::wstring>{L"A firmware update is being written to the device. Shutting down now "
                                        L"would leave it half-written."});
    ASSERT_FALSE(g_holdLog.states.empty()) << "the machine may sleep during the transfer";
    EXPECT_EQ(g_holdLog.states[0].first, static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    EXPECT_NE(g_holdLog.states[0].second, GetCurrentThreadId()) << "set on the window thread, not the worker";
  }

  ASSERT_TRUE(PumpUntil([&] { return !m_dlg->Updater().WorkerRunning() && DeviceMenuEnabled(); }, 120000));
  Pump();
  EXPECT_EQ(SendMessageW(m_hwnd, WM_QUERYENDSESSION, 0, 0), TRUE) << "the update has ended";
  EXPECT_FALSE(m_dlg->BlocksShutdown());
  {
    std::lock_guard lock(g_holdLog.mutex);
    EXPECT_EQ(g_holdLog.reasons.size(), 1u);
    EXPECT_EQ(g_holdLog.reasonsCleared, 1);
    ASSERT_EQ(g_holdLog.states.size(), 2u);
    EXPECT_EQ(g_holdLog.states[1].first, static_cast<EXECUTION_STATE>(ES_CONTINUOUS)) << "the machine kept awake";
    EXPECT_EQ(g_holdLog.states[1].second, g_holdLog.states[0].second) << "cleared on another thread than set";
  }
  SetExecutionStateCallForTests(systemState);
  SetShutdownBlockCallsForTests(systemReason);
}

// Shutdown forced past the refusal: WM_ENDSESSION(TRUE) returns with the
// update stopped after its record, no box shown and the port closed. Last of
// its suite: the simulated ESC is left half-written.
TEST_F(EscClose, ASessionEndedAnywayStopsTheUpdateAndClosesThePortBeforeAnswering) {
  ChooseEscAndWait();
  ASSERT_NO_FATAL_FAILURE(StartEscUpdate());
  ASSERT_TRUE(m_dlg->Updater().WorkerRunning()) << "the update ran too short for this test";

  EXPECT_EQ(SendMessageW(m_hwnd, WM_ENDSESSION, TRUE, 0), 0);
  EXPECT_FALSE(m_dlg->Updater().WorkerRunning());
  EXPECT_EQ(m_dlg->Updater().LastResult().outcome, UpdateOutcome::Stopped);
  EXPECT_FALSE(m_dlg->Link().m_serial.IsOpen());
  EXPECT_FALSE(m_dlg->Link().MonitorRunning());
  Pump();
  EXPECT_TRUE(m_boxes.empty()) << "no one is left to answer a box";
}

// ---- esc --version 0208010001080200 --version-after 0208010101080200 --update-type 2

using EscErase = DeviceWindowTest;

TEST_F(EscErase, FlashEraseUpdateThroughSave) {
  ChooseEscAndWait();
  EXPECT_EQ(Text(IDC_ESC_STATUS), L"Kestrel X8 V1.0");
  EXPECT_EQ(Entries(Item(IDC_ESC_FIRMWARE)), (std::vector<std::wstring>{L"KX8_V09B", L"KX8_V10", L"KX8_V11"}));
  Save(IDC_ESC_FIRMWARE, L"KX8_V11", IDC_ESC_SAVE);
  ExpectRisingToHundred(Percentages(L"ESC Firmware Save \u2026. "));
  EXPECT_NE(std::find(StatusTexts().begin(), StatusTexts().end(), L"ESC Firmware Save complete"), StatusTexts().end());
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_TRUE(PumpUntil([&] { return Text(IDC_ESC_STATUS) == L"Kestrel X8 V1.1"; }));
}

// ---- card --version 0501090101050000 --version-after 0501090101060000 -------

using Card = DeviceWindowTest;

TEST_F(Card, CardIdentifiedRowThenUpdateThroughSave) {
  ChooseCardAndWait();
  EXPECT_TRUE(MenuChecked(ID_DEVICE_PROGRAMCARD));
  EXPECT_EQ(Text(IDC_CARD_STATUS), L"Corvid Card V1.5");
  EXPECT_TRUE(ShowsFace(IDC_CARD_BOX, 140));
  EXPECT_EQ(SelectedEntry(Item(IDC_CARD_FIRMWARE)), L"CVC_V15");
  EXPECT_TRUE(ShowsFace(IDC_ESC_BOX, 131));
  EXPECT_EQ(Text(IDC_ESC_MODEL_NAME), L"None Selected");

  Save(IDC_CARD_FIRMWARE, L"CVC_V16", IDC_CARD_SAVE);
  bool menuOff = false;
  ExpectRisingToHundred(Percentages(L"Program Card Firmware Save \u2026. ", &menuOff));
  EXPECT_TRUE(menuOff);
  EXPECT_NE(std::find(StatusTexts().begin(), StatusTexts().end(), L"Program Card  Firmware Save complete"),
            StatusTexts().end());
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_TRUE(PumpUntil([&] { return Text(IDC_CARD_STATUS) == L"Corvid Card V1.6"; }));
}

// ---- esc --version 0306020101060100 --update-type 2 (blocks where records go) --

using EscFails = DeviceWindowTest;

TEST_F(EscFails, TransferFailureShowsAPlainBoxAndTheMonitorResumes) {
  ChooseEscAndWait();
  Save(IDC_ESC_FIRMWARE, L"VX60_V22", IDC_ESC_SAVE);
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text.rfind(L"Update Error: ", 0), 0u) << ToUtf8(std::u16string(m_boxes[0].text.begin(), m_boxes[0].text.end()));
  EXPECT_EQ(m_boxes[0].caption, L"Velbrook Vevaro ORSAN USB Deza");
  EXPECT_EQ(m_boxes[0].type, static_cast<UINT>(MB_OK));
  EXPECT_EQ(m_dlg->Updater().LastResult().outcome, UpdateOutcome::TransferFailed);
  EXPECT_TRUE(m_dlg->Link().MonitorRunning());
  EXPECT_TRUE(DeviceMenuEnabled());
}

// ---- esc --version 0405020901080700 (firmware of a Talon 45 on a Kestrel X8) ----

using EscMismatch = DeviceWindowTest;

TEST_F(EscMismatch, WarningAnsweredNoStartsNothing) {
  ChooseEscAndWait();
  // The firmware's model wins in the model list.
  EXPECT_EQ(SelectedEntry(Item(IDC_ESC_MODEL)), L"Talon 45");
  m_status.clear();
  m_answers.push_back(IDNO);
  Click(IDC_ESC_SAVE);
  Pump();
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text,
            L"The selected firmware does not match the current device model, are you sure you want to update this "
            L"firmware?");
  EXPECT_EQ(m_boxes[0].caption, L"Warning");
  EXPECT_EQ(m_boxes[0].type, 0x34u);
  EXPECT_FALSE(m_dlg->Updater().WorkerRunning());
  EXPECT_EQ(m_dlg->Updater().LastResult().outcome, UpdateOutcome::NothingRun);
  EXPECT_TRUE(DeviceMenuEnabled());
  EXPECT_TRUE(m_status.empty());
  EXPECT_EQ(Status(), L"Please Select ESC Firmware");
}

}  // namespace
}  // namespace deza::win32test
