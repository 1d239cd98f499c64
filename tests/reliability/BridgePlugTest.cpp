// The bridge pulled out and plugged in again, found each time by the real
// libudev discovery through umockdev: with no device chosen, with a silent
// device, with an identified one, in the middle of an update, and between
// discovery and open. Runs under umockdev's preload library.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "link/BridgeDiscovery.h"
#include "link/Text.h"
#include "tests/reliability/Harness.h"
#include "tests/support/FakeBridge.h"
#include "tests/support/TestSupport.h"

namespace deza {
namespace {

using namespace std::chrono_literals;
using sim::DeviceSimulator;
using sim::FaultKind;
using sim::FaultRule;

constexpr auto kGuard = 15s;  // only a hang runs into it

class BridgePlug : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::UnderUmockdev()) << "run under umockdev's preload library";
    ASSERT_EQ(m_db.OpenProductDb(FromUtf8((test::DataDir() / "ProductData.db").string())), DbOpenResult::Ok);
    m_sim = std::make_unique<DeviceSimulator>(m_config, m_bridge.MasterFd());
    m_link = std::make_unique<CDezaLink>(m_db, m_ui);
  }
  void TearDown() override {
    m_updater.reset();
    m_link.reset();
  }

  // The cable out: the device stops, the port hangs up and leaves udev.
  void PullCable() {
    m_sim->HangUp();
    m_bridge.Unplug();
  }
  void PlugIn() {
    m_sim.reset();
    m_bridge.Replug();
    m_sim = std::make_unique<DeviceSimulator>(m_config, m_bridge.MasterFd());
  }
  bool WaitState(std::uint8_t state) {
    return test::WaitUntil([&] { return m_link->State() == state; }, kGuard);
  }
  void ExpectIdentifiedAsVortexa() {
    ASSERT_TRUE(test::WaitUntil(
        [&] { return m_link->IdentifiedAfresh(); }, kGuard))
        << "state " << int(m_link->State());
    EXPECT_EQ(ToUtf8(m_link->Identity().m_strHwModel), "Vortexa 60");
  }

  sim::SimConfig m_config = test::EscSim(1, test::kVortexa);
  ProductDb m_db;
  test::RecordingUi m_ui;
  test::FakeBridge m_bridge;
  std::unique_ptr<DeviceSimulator> m_sim;
  std::unique_ptr<CDezaLink> m_link;
  std::unique_ptr<CFirmwareUpdater> m_updater;
};

TEST_F(BridgePlug, NoDeviceChosenThenChosenAfterReplug) {
  m_link->StartMonitor();
  PullCable();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(m_link->State(), DezaDisconnected);
  EXPECT_EQ(m_sim->Received().size(), 0u) << "nothing is sent without a device chosen";
  PlugIn();
  m_link->SetDeviceMode(ModeEsc);
  ExpectIdentifiedAsVortexa();
}

TEST_F(BridgePlug, SilentDeviceUnpluggedAndBack) {
  FaultRule silent;
  silent.kind = FaultKind::Silence;
  silent.command = 0xD5;
  m_sim->AddFault(silent);
  m_link->SetDeviceMode(ModeEsc);
  m_link->StartMonitor();
  ASSERT_TRUE(WaitState(DezaPortOpen));
  ASSERT_TRUE(m_sim->WaitFor([&] { return m_sim->CommandCount(0xD5) >= 2; }, 5000));
  const int refreshesSilent = m_ui.Refreshes();
  PullCable();
  ASSERT_TRUE(WaitState(DezaDisconnected));
  EXPECT_GT(m_ui.Refreshes(), refreshesSilent) << "a lost port is shown";
  EXPECT_FALSE(m_link->m_serial.IsOpen());
  PlugIn();  // the new device answers
  ExpectIdentifiedAsVortexa();
}

TEST_F(BridgePlug, IdentifiedDeviceUnpluggedAndBackIsIdentifiedAnew) {
  m_link->SetDeviceMode(ModeEsc);
  m_link->StartMonitor();
  ExpectIdentifiedAsVortexa();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    PullCable();
    ASSERT_TRUE(WaitState(DezaDisconnected));
    std::this_thread::sleep_for(250ms);  // a few passes find no bridge
    EXPECT_EQ(m_link->State(), DezaDisconnected);
    PlugIn();
    ExpectIdentifiedAsVortexa();
    EXPECT_GE(m_sim->CommandCount(0xD7), 1) << "identified by its own version reply";
  }
}

TEST_F(BridgePlug, UnpluggedDuringAnUpdate) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "Firmware");
  const test::Firmware fw = test::EscRecordFirmware("VX60_V22.mmc", {16, 16, 16, 16, 16, 16, 16, 16});
  test::WriteFile(dir / "Firmware" / fw.name, fw.content);
  m_ui.selection = u"VX60_V22";
  m_link->SetDeviceMode(ModeEsc);
  m_link->StartMonitor();
  ExpectIdentifiedAsVortexa();
  // The ESC takes its time over the fourth record, and the cable goes then.
  FaultRule slow;
  slow.kind = FaultKind::DelayReply;
  slow.onRecord = true;
  slow.recordIndex = 3;
  slow.delayMs = 1500;
  m_sim->AddFault(slow);
  m_updater = std::make_unique<CFirmwareUpdater>(*m_link, m_ui, FromUtf8(dir.path().string() + "/"), u"deza-test");
  std::vector<test::Bytes> acked;
  std::atomic<bool> pulled{false};
  std::thread cable([&] {
    if (m_sim->WaitFor([&] { return m_sim->AcknowledgedRecords().size() >= 4; }, 20000)) {
      acked = m_sim->AcknowledgedRecords();
      PullCable();
      pulled = true;
    }
  });
  ASSERT_TRUE(m_updater->StartUpdate());
  m_updater->WaitForWorker();
  cable.join();
  ASSERT_TRUE(pulled);

  const auto boxes = m_ui.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(ToUtf8(boxes[0].text), "Update Error: Data transfer error!");
  EXPECT_EQ(boxes[0].icon, MessageIcon::None);
  EXPECT_TRUE(test::CheckAcknowledgedPrefix(acked, fw.records).empty());
  EXPECT_EQ(acked.size(), 4u);
  EXPECT_TRUE(m_link->MonitorRunning());
  ASSERT_TRUE(WaitState(DezaDisconnected));
  PlugIn();
  ExpectIdentifiedAsVortexa();
}

// Listed while present, gone before it is opened: nothing opens and the
// channel stays closed; the monitor simply finds nothing that pass.
TEST_F(BridgePlug, PortGoneBetweenDiscoveryAndOpen) {
  std::vector<SSerInfo> ports;
  ListSerialPorts(ports);
  ASSERT_EQ(ports.size(), 1u);
  PullCable();
  CSerialChannel serial;
  EXPECT_FALSE(OpenFirstBridge(ports, serial));
  EXPECT_FALSE(serial.IsOpen());

  PlugIn();
  CDezaLink link(m_db, m_ui, [&](std::vector<SSerInfo>& found) {
    ListSerialPorts(found);
    if (m_bridge.IsPlugged()) PullCable();
  });
  link.SetDeviceMode(ModeEsc);
  link.MonitorPass();
  EXPECT_EQ(link.State(), DezaDisconnected);
  EXPECT_FALSE(link.m_serial.IsOpen());
}

}  // namespace
}  // namespace deza
