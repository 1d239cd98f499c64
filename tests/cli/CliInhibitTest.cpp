// `deza flash` keeps the machine from sleeping and shutting down while it
// writes the device, through a logind inhibitor lock taken on the system bus
// (here a private one with a fake logind), and goes on without one where
// there is none.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "sim/DeviceSimulator.h"
#include "tests/cli/DezaProcess.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/SimBuilders.h"
#include "tests/support/TestSupport.h"

namespace deza {
namespace {

using Clock = std::chrono::steady_clock;
using sim::DeviceSimulator;
using test::DezaProcess;
using test::DezaResult;
using test::FakeLogind;
using test::Inhibition;
using test::PrivateBus;
using test::SystemBusAddress;

// What a flash run of the ESC record update leaves behind.
struct FlashRun {
  DezaResult result;
  Clock::time_point exitedAt;
  long flashBytes = 0;
  std::string errWithoutPort;  // standard error, the pseudo-terminal's name taken out
};

FlashRun FlashEsc(DeviceSimulator& device) {
  FlashRun run;
  DezaProcess deza({"flash", "--device", "esc", "VX60_V22", "--port", device.SlavePath()});
  run.result = deza.Wait();
  run.exitedAt = Clock::now();
  run.flashBytes = static_cast<long>(device.FlashImage().size());
  run.errWithoutPort = std::regex_replace(run.result.err, std::regex(device.SlavePath()), "PORT");
  return run;
}

sim::SimConfig EscToUpdate() { return test::WithUpdate(test::EscSim(1, test::kVortexa), test::kVortexaNew); }

FakeLogind::Probe ProbeOf(const DeviceSimulator& device) {
  return [&device] {
    return test::DeviceProbe{device.CommandCount(0xD6), static_cast<long>(device.FlashImage().size())};
  };
}

TEST(InhibitorLock, HeldFromBeforeTheHandshakeUntilTheLastRecordThenReleased) {
  test::TempDir dir;
  PrivateBus bus(dir);
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  DeviceSimulator device(EscToUpdate());
  FakeLogind logind(bus.Address(), false, ProbeOf(device));
  ASSERT_TRUE(logind.Ready());
  const SystemBusAddress systemBus(bus.Address());

  const FlashRun run = FlashEsc(device);
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  ASSERT_GT(run.flashBytes, 0);

  const std::vector<Inhibition> taken = logind.Inhibitions();
  ASSERT_EQ(taken.size(), 1u) << "one lock for the one transfer";
  const Inhibition& lock = taken[0];
  EXPECT_EQ(lock.what, "sleep:shutdown");
  EXPECT_EQ(lock.mode, "block");
  EXPECT_EQ(lock.who, "Velbrook Vevaro ORSAN USB Deza");
  EXPECT_EQ(lock.why, "A firmware update is being written to the device; stopping now would leave it half-written.");
  EXPECT_EQ(lock.atTake.updateStarts, 0) << "taken only after the device was asked to start its update";
  ASSERT_TRUE(lock.releasedAt.has_value()) << "the lock was never released";
  EXPECT_EQ(lock.atRelease.flashBytes, run.flashBytes) << "released before the last record was acknowledged";
  // The completion text stands 2 s and the device is identified anew before
  // deza exits: a lock that went only with the process outlived the transfer.
  EXPECT_GE(run.exitedAt - *lock.releasedAt, std::chrono::milliseconds(1500)) << "the lock outlived the transfer";
}

// Where there is no lock to be had, the update runs and says exactly what it
// says with one.
struct WithoutLockCase {
  const char* name;
  bool busRuns;
  bool logindRuns;  // and refuses
};

class WithoutLock : public ::testing::TestWithParam<WithoutLockCase> {};

TEST_P(WithoutLock, TheUpdateCompletesAndSaysNothingOfIt) {
  const WithoutLockCase& c = GetParam();
  std::string heldErr;
  {
    test::TempDir dir;
    PrivateBus bus(dir);
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
    DeviceSimulator device(EscToUpdate());
    FakeLogind logind(bus.Address(), false);
    ASSERT_TRUE(logind.Ready());
    const SystemBusAddress systemBus(bus.Address());
    const FlashRun held = FlashEsc(device);
    ASSERT_EQ(held.result.exitCode, 0) << held.result.err;
    ASSERT_EQ(logind.Inhibitions().size(), 1u);
    heldErr = held.errWithoutPort;
  }

  test::TempDir dir;
  std::optional<PrivateBus> bus;
  if (c.busRuns) bus.emplace(dir);
  const std::string address = bus ? bus->Address() : "unix:path=" + (dir / "no-bus").string();
  ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
  DeviceSimulator device(EscToUpdate());
  std::optional<FakeLogind> logind;
  if (c.logindRuns) {
    logind.emplace(address, true);
    ASSERT_TRUE(logind->Ready());
  }
  const SystemBusAddress systemBus(address);

  const FlashRun run = FlashEsc(device);
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_EQ(run.flashBytes, static_cast<long>(device.FlashImage().size()));
  EXPECT_GT(run.flashBytes, 0);
  EXPECT_EQ(run.errWithoutPort, heldErr);
  if (logind) {
    EXPECT_EQ(logind->Inhibitions().size(), 1u) << "the refusing logind was never asked";
  }
}

INSTANTIATE_TEST_SUITE_P(NoLockToBeHad, WithoutLock,
                         ::testing::Values(WithoutLockCase{"NoSystemBus", false, false},
                                           WithoutLockCase{"NoLogindOnTheBus", true, false},
                                           WithoutLockCase{"LogindRefuses", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace deza
