// The connection monitor against the device simulator over a real
// pseudo-terminal, with the shipped product database: link states, the
// refreshes the window gets, and what identification finds.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "link/DezaLink.h"
#include "link/Text.h"
#include "sim/DeviceSimulator.h"
#include "tests/support/TestSupport.h"

namespace deza {
namespace {

using sim::DeviceSimulator;
using sim::FaultKind;
using sim::FaultRule;
using sim::SimConfig;
using sim::SimDevice;

// Remembers the link state at every refresh.
class RecordingView : public IDeviceView {
 public:
  explicit RecordingView(const CDezaLink* link = nullptr) : m_link(link) {}
  void Attach(const CDezaLink* link) { m_link = link; }
  void RefreshDeviceView() override {
    std::lock_guard lock(m_mutex);
    m_states.push_back(m_link->State());
  }
  std::vector<std::uint8_t> States() {
    std::lock_guard lock(m_mutex);
    return m_states;
  }

 private:
  const CDezaLink* m_link;
  std::mutex m_mutex;
  std::vector<std::uint8_t> m_states;
};

SimConfig Esc(std::array<std::uint8_t, 8> version) {
  SimConfig c;
  c.device = SimDevice::Esc;
  c.version = version;
  return c;
}

SimConfig Card(std::array<std::uint8_t, 8> version) {
  SimConfig c;
  c.device = SimDevice::ProgramCard;
  c.version = version;
  return c;
}

FaultRule OnCommand(FaultKind kind, std::uint8_t command, int attempt = -1) {
  FaultRule r;
  r.kind = kind;
  r.command = command;
  r.attempt = attempt;
  return r;
}

FaultRule Delayed(FaultKind kind, std::uint8_t command, int delayMs) {
  FaultRule r = OnCommand(kind, command);
  r.delayMs = delayMs;
  return r;
}

class DezaLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_db.OpenProductDb(FromUtf8((test::DataDir() / "ProductData.db").string())),
              DbOpenResult::Ok);
  }

  // A link to the simulator, in the given mode, with its port found.
  std::unique_ptr<CDezaLink> Connect(DeviceSimulator& sim, DeviceMode mode, bool fixMode = false) {
    auto link = std::make_unique<CDezaLink>(m_db, m_view);
    m_view.Attach(link.get());
    link->SetFixedPort(sim.SlavePath());
    link->SetFixMode(fixMode);
    link->SetDeviceMode(mode);
    link->MonitorPass();
    EXPECT_EQ(link->State(), DezaPortOpen);
    return link;
  }

  ProductDb m_db;
  RecordingView m_view;
};

TEST_F(DezaLinkTest, IdentifiesAnEscWithOneRefreshAndStaysQuietAfterwards) {
  DeviceSimulator sim(Esc({3, 6, 2, 1, 1, 6, 1, 0}));
  auto link = Connect(sim, ModeEsc);
  EXPECT_TRUE(m_view.States().empty()) << "opening the port alone is not shown";

  link->MonitorPass();
  ASSERT_EQ(link->State(), DezaIdentified);
  const SIdentity id = link->Identity();
  EXPECT_EQ(id.m_strHwModel, u"Vortexa 60");
  EXPECT_EQ(id.m_strSwModel, u"Vortexa 60");
  EXPECT_EQ(id.m_strFwName, u"Vortexa 60 V2.1");
  EXPECT_EQ(id.m_strFwFile, u"VX60_V21");
  EXPECT_EQ(id.m_strUpdateType, u"1");

  link->MonitorPass();
  link->MonitorPass();
  EXPECT_EQ(m_view.States(), std::vector<std::uint8_t>{DezaIdentified});
  EXPECT_EQ(sim.CommandCount(0xD5), 3);
  EXPECT_EQ(sim.CommandCount(0xD7), 1) << "an identified device is not asked again";
}

TEST_F(DezaLinkTest, IdentifiesAProgramCardAndKeepsTheUpdateType) {
  DeviceSimulator sim(Card({5, 1, 9, 1, 1, 5, 0, 0}));
  auto link = Connect(sim, ModeProgramCard);
  SIdentity before;
  before.m_strUpdateType = u"2";
  link->SetIdentity(before);

  link->MonitorPass();
  ASSERT_EQ(link->State(), DezaIdentified);
  const SIdentity id = link->Identity();
  EXPECT_EQ(id.m_strHwModel, u"Corvid Card");
  EXPECT_EQ(id.m_strFwName, u"Corvid Card V1.5");
  EXPECT_EQ(id.m_strFwFile, u"CVC_V15");
  EXPECT_EQ(id.m_strUpdateType, u"2") << "the card's update type is not looked up";
  EXPECT_EQ(sim.CommandCount(0xD4), 1);
}

TEST_F(DezaLinkTest, FixModeUsesItsOwnKeepAliveAndRefusesTheNormalReply) {
  DeviceSimulator sim(Esc({3, 6, 2, 1, 1, 6, 1, 0}));
  auto link = Connect(sim, ModeEsc, true);
  link->MonitorPass();
  EXPECT_EQ(link->State(), DezaIdentified);
  EXPECT_EQ(sim.CommandCount(0xD6), 1);
  EXPECT_EQ(sim.CommandCount(0xD5), 0);

  // A device answering the Fix Mode keep-alive with the normal reply is silent.
  sim.AddFault([] {
    FaultRule r = OnCommand(FaultKind::WrongReply, 0xD6);
    r.byte = 0x26;
    return r;
  }());
  link->MonitorPass();
  link->MonitorPass();
  EXPECT_EQ(link->State(), DezaPortOpen);
}

// The Device menu's choices, made on a link that is up: each drops the link
// to disconnected, the port is closed as the window closes it, the next pass
// reconnects without a command, and the one after sends the keep-alive of
// the new choice.
struct ChoiceCase {
  const char* name;
  SimConfig config;
  DeviceMode modeBefore;
  bool fixBefore;
  DezaState stateBefore;
  std::function<void(CDezaLink&)> choose;
  DeviceMode modeAfter;
  bool fixAfter;
  std::uint8_t keepAlive;
};

TEST_F(DezaLinkTest, DeviceMenuChoiceDropsTheLinkAndSwitchesTheKeepAlive) {
  const ChoiceCase cases[] = {
      {"FixModeOn", Esc({3, 6, 2, 1, 1, 6, 1, 0}), ModeEsc, false, DezaIdentified,
       [](CDezaLink& l) { l.SetFixMode(true); }, ModeEsc, true, 0xD6},
      {"FixModeOff", Esc({3, 6, 2, 1, 1, 6, 1, 0}), ModeEsc, true, DezaIdentified,
       [](CDezaLink& l) { l.SetFixMode(false); }, ModeEsc, false, 0xD5},
      // The card chosen for an ESC: its keep-alive goes unanswered until the
      // user chooses the ESC.
      {"CardToEsc", Esc({3, 6, 2, 1, 1, 6, 1, 0}), ModeProgramCard, false, DezaPortOpen,
       [](CDezaLink& l) { l.SetDeviceMode(ModeEsc); }, ModeEsc, false, 0xD5},
      {"EscToCard", Card({5, 1, 9, 1, 1, 5, 0, 0}), ModeEsc, false, DezaPortOpen,
       [](CDezaLink& l) { l.SetDeviceMode(ModeProgramCard); }, ModeProgramCard, false, 0xD4},
      // Fix Mode, checked while the card was chosen, holds for the ESC.
      {"CardToEscInFixMode", Esc({3, 6, 2, 1, 1, 6, 1, 0}), ModeProgramCard, true, DezaPortOpen,
       [](CDezaLink& l) { l.SetDeviceMode(ModeEsc); }, ModeEsc, true, 0xD6},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceSimulator sim(c.config);
    auto link = Connect(sim, c.modeBefore, c.fixBefore);
    link->MonitorPass();
    ASSERT_EQ(link->State(), c.stateBefore);

    c.choose(*link);
    EXPECT_EQ(link->State(), DezaDisconnected);
    EXPECT_EQ(link->Mode(), c.modeAfter);
    EXPECT_EQ(link->FixMode(), c.fixAfter);
    link->m_serial.ClosePort();
    sim.ResetRecording();

    link->MonitorPass();
    EXPECT_EQ(link->State(), DezaPortOpen);
    EXPECT_TRUE(sim.Received().empty()) << "the reconnecting pass only opens the port";
    link->MonitorPass();
    EXPECT_EQ(link->State(), DezaIdentified);
    for (std::uint8_t keepAlive : {0xD4, 0xD5, 0xD6}) {
      EXPECT_EQ(sim.CommandCount(keepAlive), keepAlive == c.keepAlive ? 1 : 0) << std::hex << int(keepAlive);
    }
  }
}

TEST_F(DezaLinkTest, LosingAndRegainingTheKeepAliveRefreshesAtEachChange) {
  DeviceSimulator sim(Esc({3, 6, 2, 1, 1, 6, 1, 0}));
  auto link = Connect(sim, ModeEsc);
  link->MonitorPass();
  ASSERT_EQ(link->State(), DezaIdentified);

  sim.AddFault(OnCommand(FaultKind::Silence, 0xD5));
  link->MonitorPass();
  link->MonitorPass();
  EXPECT_EQ(link->State(), DezaPortOpen);

  sim.ClearFaults();
  link->MonitorPass();
  EXPECT_EQ(link->State(), DezaIdentified);
  EXPECT_EQ(m_view.States(),
            (std::vector<std::uint8_t>{DezaIdentified, DezaPortOpen, DezaIdentified}));
  EXPECT_EQ(sim.CommandCount(0xD7), 2) << "identified anew when it answers again";
}

TEST_F(DezaLinkTest, SilentDeviceStaysPortOpenWithoutRefresh) {
  DeviceSimulator sim(Esc({3, 6, 2, 1, 1, 6, 1, 0}));
  sim.AddFault(OnCommand(FaultKind::Silence, 0xD5));
  auto link = Connect(sim, ModeEsc);
  for (int i = 0; i < 3; ++i) link->MonitorPass();
  EXPECT_EQ(link->State(), DezaPortOpen);
  EXPECT_TRUE(m_view.States().empty());
  EXPECT_EQ(sim.CommandCount(0xD7), 0);
}

TEST_F(DezaLinkTest, VersionQueryRetriedOnceWithSevenBytes) {
  DeviceSimulator sim(Esc({4, 5, 3, 0, 1, 4, 5, 0}));
  sim.AddFault(OnCommand(FaultKind::Silence, 0xD7, 1));
  auto link = Connect(sim, ModeEsc);
  link->MonitorPass();
  ASSERT_EQ(link->State(), DezaIdentified);
  EXPECT_EQ(sim.CommandCount(0xD7), 2);
  EXPECT_EQ(link->Identity().m_strSwModel, u"Talon 45");
}

// A device that sends seven version bytes only: the eight-byte query waits
// in vain, the seven-byte one gets them all.
TEST_F(DezaLinkTest, SevenByteVersionReplyIsTakenOnTheSecondTry) {
  SimConfig seven = Esc({3, 6, 2, 1, 1, 6, 1, 0});
  seven.versionReplyLength = 7;
  DeviceSimulator sim(seven);
  auto link = Connect(sim, ModeEsc);
  link->MonitorPass();
  ASSERT_EQ(link->State(), DezaIdentified);
  EXPECT_EQ(sim.CommandCount(0xD7), 2);
  EXPECT_EQ(link->Identity().m_strFwName, u"Vortexa 60 V2.1");
}

// The fourth hardware byte of an ESC is the eighth reply byte, which a
// seven-byte reply does not send: the lookup gets whatever an earlier reply
// left in the receive buffer. Here two models differ only in that byte.
TEST_F(DezaLinkTest, SevenByteReplyLeavesTheFourthHardwareByteOfAnEarlierReply) {
  ASSERT_EQ(m_db.OpenProductDb(FromUtf8(DEZA_STALE_BYTE_DB)), DbOpenResult::Ok);
  DeviceSimulator sim(Esc({0, 0, 0, 0, 1, 7, 7, 0xA5}));
  auto link = Connect(sim, ModeEsc);
  link->MonitorPass();
  ASSERT_EQ(link->State(), DezaIdentified);
  ASSERT_EQ(link->Identity().m_strHwModel, u"Single") << "found by its first three bytes";

  struct Step {
    std::array<std::uint8_t, 8> version;  // the last byte is never sent
    const char16_t* model;
  };
  const Step steps[] = {
      {{0, 0, 0, 0, 1, 9, 9, 0x00}, u"Pair A5"},  // the A5 of the first reply decides
      {{0, 0, 0, 0, 1, 7, 7, 0x10}, u"Single"},   // A5 does not match: three bytes find it
      {{0, 0, 0, 0, 1, 9, 9, 0x00}, u"Pair A5"},  // seven-byte replies left the A5 alone
  };
  for (const Step& step : steps) {
    SimConfig seven = Esc(step.version);
    seven.versionReplyLength = 7;
    sim.SetConfig(seven);
    link->RequestIdentification();
    link->MonitorPass();
    EXPECT_FALSE(link->IdentificationPending());
    EXPECT_EQ(link->Identity().m_strHwModel, step.model);
  }
}

// Each limit of the monitor with an answer well inside it and one far beyond
// it. The margins are wide on purpose: they pin the limit, not the speed of
// the machine.
struct LimitCase {
  const char* name;
  SimConfig config;
  DeviceMode mode;
  bool fixMode;
  FaultKind late;  // DelayReply or DelayEcho
  std::uint8_t command;
  int insideMs;
  int beyondMs;
  std::uint8_t stateBeyond;
};

class MonitorLimitTest : public DezaLinkTest, public ::testing::WithParamInterface<LimitCase> {
 protected:
  std::unique_ptr<CDezaLink> PassWithAnswerAfter(DeviceSimulator& sim, int delayMs) {
    const LimitCase& c = GetParam();
    sim.AddFault(Delayed(c.late, c.command, delayMs));
    auto link = Connect(sim, c.mode, c.fixMode);
    link->MonitorPass();
    return link;
  }
};

TEST_P(MonitorLimitTest, AnswerWellInsideTheLimitCounts) {
  DeviceSimulator sim(GetParam().config);
  auto link = PassWithAnswerAfter(sim, GetParam().insideMs);
  EXPECT_EQ(link->State(), DezaIdentified);
  EXPECT_FALSE(link->Identity().m_strHwModel.empty());
}

TEST_P(MonitorLimitTest, AnswerFarBeyondTheLimitDoesNot) {
  DeviceSimulator sim(GetParam().config);
  auto link = PassWithAnswerAfter(sim, GetParam().beyondMs);
  EXPECT_EQ(link->State(), GetParam().stateBeyond);
  EXPECT_TRUE(link->Identity().m_strHwModel.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MonitorLimitTest,
    ::testing::Values(
        // 150 ms for the card's two keep-alive bytes
        LimitCase{"CardKeepAlive", Card({5, 1, 9, 1, 1, 5, 0, 0}), ModeProgramCard, false,
                  FaultKind::DelayReply, 0xD4, 15, 1000, DezaPortOpen},
        // 50 ms for the ESC's keep-alive, in both Fix Mode settings
        LimitCase{"EscKeepAlive", Esc({3, 6, 2, 1, 1, 6, 1, 0}), ModeEsc, false,
                  FaultKind::DelayReply, 0xD5, 5, 400, DezaPortOpen},
        LimitCase{"FixModeKeepAlive", Esc({3, 6, 2, 1, 1, 6, 1, 0}), ModeEsc, true,
                  FaultKind::DelayReply, 0xD6, 5, 400, DezaPortOpen},
        // 200 ms for the version bytes, at both tries
        LimitCase{"VersionQuery", Esc({3, 6, 2, 1, 1, 6, 1, 0}), ModeEsc, false,
                  FaultKind::DelayReply, 0xD7, 20, 1500, DezaPortOpen},
        // 500 ms for the echo; a missing echo is a lost port
        LimitCase{"Echo", Esc({3, 6, 2, 1, 1, 6, 1, 0}), ModeEsc, false, FaultKind::DelayEcho,
                  0xD5, 100, 1500, DezaDisconnected}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DezaLinkTest, DeviceAnsweringOnlyTheKeepAliveIsAskedAgainEveryPass) {
  DeviceSimulator sim(Esc({4, 5, 3, 0, 1, 4, 5, 0}));
  sim.AddFault(OnCommand(FaultKind::Silence, 0xD7));
  auto link = Connect(sim, ModeEsc);
  link->MonitorPass();
  link->MonitorPass();
  EXPECT_EQ(link->State(), DezaPortOpen);
  EXPECT_EQ(sim.CommandCount(0xD7), 4) << "8 bytes, then 7, at each pass";
  EXPECT_TRUE(m_view.States().empty());
}

TEST_F(DezaLinkTest, ReidentifyReadsTheNewFirmwareAndClearsTheRequest) {
  DeviceSimulator sim(Esc({3, 6, 2, 1, 1, 6, 1, 0}));
  auto link = Connect(sim, ModeEsc);
  link->MonitorPass();
  ASSERT_EQ(link->Identity().m_strFwName, u"Vortexa 60 V2.1");

  sim.SetConfig(Esc({3, 6, 2, 2, 1, 6, 1, 0}));
  link->RequestIdentification();
  link->MonitorPass();
  EXPECT_EQ(link->Identity().m_strFwName, u"Vortexa 60 V2.2");
  EXPECT_FALSE(link->IdentificationPending());
  EXPECT_EQ(m_view.States(), (std::vector<std::uint8_t>{DezaIdentified, DezaIdentified}));
}

TEST_F(DezaLinkTest, UnpluggedBridgeClosesThePortAndRefreshes) {
  DeviceSimulator sim(Esc({3, 6, 2, 1, 1, 6, 1, 0}));
  auto link = Connect(sim, ModeEsc);
  link->MonitorPass();
  sim.HangUp();
  link->MonitorPass();
  EXPECT_EQ(link->State(), DezaDisconnected);
  EXPECT_FALSE(link->m_serial.IsOpen());
  EXPECT_EQ(m_view.States(), (std::vector<std::uint8_t>{DezaIdentified, DezaDisconnected}));
}

TEST_F(DezaLinkTest, NoDeviceModeSendsNothing) {
  DeviceSimulator sim(Esc({3, 6, 2, 1, 1, 6, 1, 0}));
  CDezaLink link(m_db, m_view);
  m_view.Attach(&link);
  link.SetFixedPort(sim.SlavePath());
  link.MonitorPass();
  link.MonitorPass();
  EXPECT_EQ(link.State(), DezaDisconnected);
  EXPECT_FALSE(link.m_serial.IsOpen());
  EXPECT_TRUE(sim.Received().empty());
}

TEST_F(DezaLinkTest, MonitorThreadIdentifiesAndStopsPromptly) {
  DeviceSimulator sim(Esc({2, 8, 1, 1, 1, 8, 2, 0}));
  CDezaLink link(m_db, m_view);
  m_view.Attach(&link);
  link.SetFixedPort(sim.SlavePath());
  link.SetDeviceMode(ModeEsc);
  link.StartMonitor();
  link.StartMonitor();  // a second start while one runs is ignored
  const bool identified = sim.WaitFor([&] { return sim.CommandCount(0xD7) >= 1; }, 5000);
  for (int i = 0; i < 100 && link.State() != DezaIdentified; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(identified);
  EXPECT_EQ(link.State(), DezaIdentified);
  EXPECT_EQ(link.Identity().m_strUpdateType, u"2");

  const auto t0 = std::chrono::steady_clock::now();
  link.StopMonitor();
  EXPECT_FALSE(link.MonitorRunning());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(DezaLinkTest, ClosingThePortFromAnotherThreadMidExchangeRecovers) {
  DeviceSimulator sim(Esc({3, 6, 2, 1, 1, 6, 1, 0}));
  sim.AddFault([] {
    FaultRule r = OnCommand(FaultKind::ShortEcho, 0xD5, 2);
    r.count = 0;  // no echo, ever: only the 500 ms echo limit or the close ends the wait
    return r;
  }());
  auto link = Connect(sim, ModeEsc);
  link->MonitorPass();
  ASSERT_EQ(link->State(), DezaIdentified);

  // What the Device menu does while the monitor waits for the echo.
  using Clock = std::chrono::steady_clock;
  Clock::time_point closedAt{};
  std::thread menu([&] {
    sim.WaitFor([&] { return sim.CommandCount(0xD5) >= 2; }, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    closedAt = Clock::now();
    link->SetDeviceMode(ModeEsc);
    link->m_serial.ClosePort();
  });
  link->MonitorPass();
  const auto passEnded = Clock::now();
  menu.join();
  ASSERT_EQ(sim.CommandCount(0xD5), 2);
  // The close ends the wait at once; without it the pass would wait out the
  // echo limit, some 480 ms after the close.
  EXPECT_LT(passEnded - closedAt, std::chrono::milliseconds(250));
  EXPECT_FALSE(link->m_serial.IsOpen());

  // The pass in flight may have written its own state over the menu's; one
  // more pass brings the link back to disconnected, the next reopens it.
  link->MonitorPass();
  EXPECT_NE(link->State(), DezaIdentified);
  for (int i = 0; i < 3 && link->State() != DezaIdentified; ++i) link->MonitorPass();
  EXPECT_EQ(link->State(), DezaIdentified);
}

}  // namespace
}  // namespace deza
