// The machine is held up exactly while an update may leave the device
// half-written: the real updater against the simulator on a pseudo-terminal,
// with a fake logind on a private system bus taking the hold's lock. The
// lock is asked for only once the device is about to be touched, and is gone
// by the time the run's box or completion text is shown: a failure box may
// wait for its OK for hours, and the window's updater lives on after the run.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "link/DezaLink.h"
#include "link/Text.h"
#include "sim/DeviceSimulator.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/RecordingUi.h"
#include "tests/support/SimBuilders.h"
#include "tests/support/SimFaults.h"
#include "tests/support/TestSupport.h"
#include "update/FirmwareUpdater.h"

namespace deza {
namespace {

using sim::DeviceSimulator;
using sim::FaultKind;
using sim::FaultRule;

class StoppingUi : public test::RecordingUi {
 public:
  std::function<void()> onFirstProgress;
  void OnProgress(const SUpdateProgress& progress) override {
    RecordingUi::OnProgress(progress);
    if (onFirstProgress) std::exchange(onFirstProgress, nullptr)();
  }
};

struct HoldCase {
  const char* name;
  std::vector<FaultRule> faults;
  const char* firmware;  // a FileName of the shipped firmware folder
  bool stopAfterFirstRecord;
  UpdateOutcome outcome;
  std::string shown;  // the box's text, or the completion text
};

class TransferHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(TransferHold, IsTakenBeforeTheDeviceIsTouchedAndGoneWhenTheEndIsShown) {
  const HoldCase& c = GetParam();
  test::TempDir dir;
  test::PrivateBus bus(dir);
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  DeviceSimulator device(test::WithUpdate(test::EscSim(1, test::kVortexa), test::kVortexaNew));
  test::FakeLogind logind(bus.Address(), false, [&device] {
    return test::DeviceProbe{device.CommandCount(0xD6), static_cast<long>(device.FlashImage().size())};
  });
  ASSERT_TRUE(logind.Ready());
  const test::SystemBusAddress systemBus(bus.Address());

  ProductDb db;
  ASSERT_EQ(db.OpenProductDb(FromUtf8((test::DataDir() / "ProductData.db").string())), DbOpenResult::Ok);
  StoppingUi ui;
  CDezaLink link(db, ui);
  link.SetFixedPort(device.SlavePath());
  link.SetDeviceMode(ModeEsc);
  link.MonitorPass();
  link.MonitorPass();
  ASSERT_EQ(link.State(), DezaIdentified);
  link.StartMonitor();
  CFirmwareUpdater updater(link, ui, FromUtf8(dir.path().string() + "/"), u"deza-test");
  updater.SetFirmwareDir(FromUtf8((test::DataDir() / "Firmware").string() + "/"));
  ui.selection = FromUtf8(c.firmware);
  for (const FaultRule& rule : c.faults) device.AddFault(rule);
  if (c.stopAfterFirstRecord) ui.onFirstProgress = [&updater] { updater.RequestAbort(); };
  // The worker waits in the box (or the completion text) until this returns.
  // The bus daemon hands the lock's descriptor on and closes its own copy on
  // its own time, so the release is waited for a moment; a hold kept until
  // the box has been answered never comes within it.
  std::optional<bool> releasedWhenShown;
  ui.onEnd = [&] {
    releasedWhenShown = test::WaitUntil([&] { return logind.Released(0); }, std::chrono::seconds(2));
  };

  ASSERT_TRUE(updater.StartUpdate());
  updater.WaitForWorker();
  link.StopMonitor();

  ASSERT_EQ(updater.LastResult().outcome, c.outcome);
  EXPECT_EQ(ToUtf8(updater.LastResult().text), c.shown);
  const std::vector<test::Inhibition> taken = logind.Inhibitions();
  if (c.outcome == UpdateOutcome::Refused) {
    EXPECT_TRUE(taken.empty()) << "a lock for an update that never touched the device";
    return;
  }
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].atTake.updateStarts, 0) << "taken after the update's start went out";
  ASSERT_TRUE(releasedWhenShown.has_value()) << "no end was shown";
  EXPECT_TRUE(*releasedWhenShown) << "still held while \"" << c.shown << "\" was shown";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TransferHold,
    ::testing::Values(
        HoldCase{"Completed", {}, "VX60_V22", false, UpdateOutcome::Completed, "ESC Firmware Save complete"},
        HoldCase{"PreparationUnanswered", {test::CommandFault(FaultKind::WrongReply, 0x39)}, "VX60_V22", false,
                 UpdateOutcome::TransferFailed, "Update Error: TX=0x39, TX Timeover!"},
        HoldCase{"RecordUnacknowledged", {test::WithByte(test::RecordFault(FaultKind::WrongAck, 2), 0x55)},
                 "VX60_V22", false, UpdateOutcome::TransferFailed, "Update Error: Data transfer no ack!"},
        HoldCase{"StoppedByTheUser", {}, "VX60_V22", true, UpdateOutcome::Stopped,
                 "Update stopped by the user before the end!"},
        HoldCase{"RefusedBeforeTouching", {}, "NO_SUCH_FIRMWARE", false, UpdateOutcome::Refused,
                 "The firmware file does not exist!"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace deza
