// The Device menu used while the monitor is in the middle of an exchange:
// the mode and Fix Mode changed, the link reset and the port closed from
// another thread, hundreds of times at random moments. Nothing may crash or
// hang, and once the user leaves the menu alone the device is identified.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "deza/Text.h"
#include "tests/reliability/Harness.h"
#include "tests/support/TestSupport.h"

namespace deza {
namespace {

using namespace std::chrono_literals;

// What the menu handlers do to the link: a new mode or Fix Mode, the link
// state back to disconnected, the port closed.
void ChooseMode(CDezaLink& link, std::uint8_t mode) {
  if (link.m_nDeviceMode == mode) return;  // an item already checked does nothing
  link.m_nDeviceMode = mode;
  link.m_nDezaState = DezaDisconnected;
  link.m_serial.ClosePort();
}

void ToggleFixMode(CDezaLink& link) {
  link.m_bFixMode = link.m_bFixMode == 0 ? 1 : 0;
  link.m_nDezaState = DezaDisconnected;
  link.m_serial.ClosePort();
}

unsigned Seed() {
  const char* v = std::getenv("DEZA_MENU_SEED");
  return v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : 20261211u;
}

TEST(MenuChange, RandomMenuUseUnderARunningMonitorEndsIdentified) {
  ProductDb db;
  ASSERT_EQ(db.OpenProductDb(FromUtf8((test::DataDir() / "ProductData.db").string())), DbOpenResult::Ok);
  sim::DeviceSimulator sim(test::EscSim(1, test::kVortexa));
  test::RecordingUi ui;
  CDezaLink link(db, ui, [](std::vector<SSerInfo>&) {});
  link.SetFixedPort(sim.SlavePath());
  link.StartMonitor();

  const unsigned seed = Seed();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> action(0, 3);
  std::uniform_int_distribution<int> pauseMs(0, 60);
  constexpr int kChanges = 400;
  for (int i = 0; i < kChanges; ++i) {
    switch (action(random)) {
      case 0: ChooseMode(link, ModeEsc); break;
      case 1: ChooseMode(link, ModeProgramCard); break;
      case 2: ToggleFixMode(link); break;
      case 3: link.m_serial.ClosePort(); break;  // as the window does at a mode change
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
    ASSERT_LE(link.m_nDezaState.load(), DezaIdentified);
  }
  ChooseMode(link, ModeEsc);

  const bool identified = test::WaitUntil([&] { return link.m_nDezaState == DezaIdentified; }, 15s);
  EXPECT_TRUE(identified) << "seed " << seed << ", state " << int(link.m_nDezaState.load());
  EXPECT_EQ(ToUtf8(link.Identity().m_strHwModel), "Vortexa 60") << "seed " << seed;
  EXPECT_TRUE(link.m_serial.IsOpen());
  // Left alone, it stays identified.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(link.m_nDezaState, DezaIdentified);
  link.StopMonitor();
  EXPECT_GT(sim.CommandCount(link.m_bFixMode ? 0xD6 : 0xD5), 0);
}

}  // namespace
}  // namespace deza
