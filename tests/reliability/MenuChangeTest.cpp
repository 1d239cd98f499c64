// The Device menu used while the monitor is in the middle of an exchange:
// the window's own handlers change the mode and Fix Mode, reset the link and
// close the port on the GUI thread while the monitor thread talks to the
// simulated ESC, hundreds of times at random moments. Nothing may crash or
// hang, and once the user leaves the menu alone the device is identified and
// the window shows it.
#include <gtest/gtest.h>

#include <QAction>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "app/qt/StaticControls.h"
#include "app/qt/VelbrookVevaroOrsanUsbDezaDlg.h"
#include "link/Text.h"
#include "tests/app/qt/QtTestApp.h"
#include "tests/reliability/Harness.h"
#include "tests/support/TestSupport.h"

namespace deza {
namespace {

unsigned Seed() {
  const char* v = std::getenv("DEZA_MENU_SEED");
  return v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : 20261211u;
}

TEST(MenuChange, RandomMenuUseUnderARunningMonitorEndsIdentified) {
  sim::DeviceSimulator sim(test::EscSim(1, test::kVortexa));
  SDlgOptions options;
  options.appDir = FromUtf8(test::DataDir().string() + "/");
  options.fixedPort = sim.SlavePath();
  options.messageBox = [](QWidget*, const QString& text, const QString&, MessageIcon, MessageButtons) {
    ADD_FAILURE() << "unexpected box: " << text.toStdString();
    return MessageAnswer::Ok;
  };
  CVelbrookVevaroOrsanUsbDezaDlg dlg(std::move(options));
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();

  const unsigned seed = Seed();
  std::mt19937 random(seed);
  QAction* const actions[] = {dlg.m_actEsc, dlg.m_actProgramCard, dlg.m_actFixMode};
  std::uniform_int_distribution<int> action(0, 2);
  // Half the changes come in quick succession; the others after a pause in
  // which the monitor has opened the port again and is exchanging bytes.
  std::bernoulli_distribution quick(0.5);
  std::uniform_int_distribution<int> quickMs(0, 30);
  std::uniform_int_distribution<int> slowMs(180, 420);
  constexpr int kChanges = 200;
  int closedAnOpenPort = 0;
  for (int i = 0; i < kChanges; ++i) {
    const bool portWasOpen = dlg.Link().m_serial.IsOpen();
    QAction* chosen = actions[action(random)];
    const bool changes = chosen == dlg.m_actFixMode || !chosen->isChecked();
    chosen->trigger();
    if (portWasOpen && changes) ++closedAnOpenPort;
    // The GUI thread serves the monitor's refreshes meanwhile, as it would.
    QTest::qWait(quick(random) ? quickMs(random) : slowMs(random));
    ASSERT_LE(dlg.Link().State(), DezaIdentified) << "seed " << seed << ", change " << i;
  }
  const int keepAlivesMeanwhile = sim.CommandCount(0xD5) + sim.CommandCount(0xD6) + sim.CommandCount(0xD4);
  std::printf("%d changes, %d of them closing a port the monitor had open, %d keep-alives meanwhile (seed %u)\n",
              kChanges, closedAnOpenPort, keepAlivesMeanwhile, seed);
  EXPECT_GT(keepAlivesMeanwhile, 20) << "the monitor hardly talked to the device during the changes";
  EXPECT_GT(closedAnOpenPort, 20) << "few changes met the monitor with the port open";
  dlg.m_actEsc->trigger();

  const bool identified = test::WaitUntil([&] {
    return dlg.Link().State() == DezaIdentified && dlg.StatusText() == "Please Select ESC Firmware";
  });
  ASSERT_TRUE(identified) << "seed " << seed << ", state " << int(dlg.Link().State());
  EXPECT_EQ(ToUtf8(dlg.Link().Identity().m_strHwModel), "Vortexa 60") << "seed " << seed;
  EXPECT_EQ(dlg.m_lblEscStatus->text(), "Vortexa 60 V2.1");
  EXPECT_TRUE(dlg.Link().m_serial.IsOpen());
  // Left alone, it stays identified.
  QTest::qWait(600);
  EXPECT_EQ(dlg.Link().State(), DezaIdentified);
  dlg.Shutdown();
  EXPECT_FALSE(dlg.Link().MonitorRunning());
}

}  // namespace
}  // namespace deza
