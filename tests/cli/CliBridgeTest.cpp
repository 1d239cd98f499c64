// `deza` without --port, as a hobbyist runs it: the bridge is found through
// the real libudev, here a fake CP210x from umockdev whose far end the device
// simulator serves. Runs under umockdev's preload library (see the CMake
// registration); the program inherits it with the test bed's location.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/DeviceSimulator.h"
#include "tests/cli/DezaProcess.h"
#include "tests/support/FakeBridge.h"

namespace deza {
namespace {

using nlohmann::json;
using test::DezaProcess;
using test::DezaResult;
using test::FakeBridge;
using test::RunDeza;

// A simulated ESC that reports one version before the update and a version differing in one
// element after it. This lets the flash test see the firmware name change.
sim::SimConfig Vortexa() {
  sim::SimConfig config;
  config.device = sim::SimDevice::Esc;
  config.version = {3, 6, 2, 1, 1, 6, 1, 0};
  config.hasVersionAfterUpdate = true;
  config.versionAfterUpdate = {3, 6, 2, 2, 1, 6, 1, 0};
  return config;
}

// Every test here needs umockdev's preload library, so SetUp fails the test when it is missing.
class CliBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::UnderUmockdev()) << "run under umockdev-wrapper";
    m_bridge = std::make_unique<FakeBridge>();
    // The bridge is built first because the simulator serves its master fd. m_sim is declared
    // after m_bridge, so it is destroyed first and the fd stays valid while the simulator exists.
    m_sim = std::make_unique<sim::DeviceSimulator>(Vortexa(), m_bridge->MasterFd());
  }

  std::unique_ptr<FakeBridge> m_bridge;
  std::unique_ptr<sim::DeviceSimulator> m_sim;
};

// Exactly one port is listed: the fake bridge as ttyUSB0. Its device_path has to contain the
// lower-case vid/pid token the test looks for.
TEST_F(CliBridge, PortsShowsTheBridge) {
  const DezaResult r = RunDeza({"ports", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json ports = json::parse(r.out);
  ASSERT_EQ(ports.size(), 1u) << r.out;
  EXPECT_EQ(ports[0]["port"], "ttyUSB0");
  EXPECT_EQ(ports[0]["bridge"], true);
  EXPECT_EQ(ports[0]["friendly_name"], std::string(FakeBridge::kCp2102Product) + " (ttyUSB0)");
  EXPECT_NE(ports[0]["device_path"].get<std::string>().find("vid_10c4&pid_ea60"), std::string::npos);
}

// No --port is given, so the program must find the bridge itself. It reports the full /dev path.
TEST_F(CliBridge, IdentifyFindsTheBridgeByItself) {
  const DezaResult r = RunDeza({"identify", "--device", "esc", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json id = json::parse(r.out);
  EXPECT_EQ(id["hardware_model"], "Vortexa 60");
  EXPECT_EQ(id["firmware_name"], "Vortexa 60 V2.1");
  EXPECT_EQ(id["port"], "/dev/ttyUSB0");
}

TEST_F(CliBridge, FlashOnATerminalShowsTheBarTheResultAndTheNewFirmware) {
  // Because stderr is a terminal, the run shows the progress bar that is redrawn with \r, rather
  // than one line per percentage.
  DezaProcess deza({"flash", "--device", "esc", "VX60_V22"}, /*stderrOnTerminal=*/true);
  const DezaResult r = deza.Wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // At 100% the bar is 30 '#' characters wide.
  EXPECT_NE(r.err.find("\rESC Firmware Save 100% [" + std::string(30, '#') + "]"), std::string::npos) << r.err;
  // The bar replaces the progress lines a pipe would get.
  EXPECT_EQ(r.err.find("\n50%\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ESC Firmware Save complete"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "New firmware name: Vortexa 60 V2.2\n");
  EXPECT_EQ(m_sim->UpdatesCompleted(), 1);
}

TEST(CliNoBridge, NoBridgeIsALinkFailureWithAHint) {
  ASSERT_TRUE(test::UnderUmockdev());
  // The onboard port is kept in a local for the whole run. The program must not take this serial
  // port for the bridge and must fail with exit code 4.
  const auto onboard = FakeBridge::OnboardPort("ttyS4");  // a serial port, but not the bridge
  const DezaResult r = RunDeza({"identify", "--device", "card", "--timeout", "1"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_NE(r.err.find("No USB bridge found"), std::string::npos) << r.err;
}

// A bridge on the USB bus that has no tty: the failure names the likely
// cause and its fix, for `identify` and `flash` alike.
TEST(CliNoBridge, BridgeWithoutPortGetsAHintNamingTheCause) {
  ASSERT_TRUE(test::UnderUmockdev());
  // vid and pid of the fake bridge, the driver bound to it (empty for none), the arguments to run,
  // and texts that must each appear somewhere on stderr.
  struct Case {
    std::string vid, pid, driver;
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> identify = {"identify", "--device", "card", "--timeout", "1"};
  const std::vector<std::string> flash = {"flash", "--device", "esc", "--timeout", "1", "VX60_V22"};
  // Four cases. The bridge is held through usbfs: the hint names the program holding it, with its
  // removal command and a sed line. No driver is bound: a modprobe line. An unknown pid: modprobe
  // plus a new_id line that writes the ids given. A bridge bound to ftdi_sio: a message naming the
  // wrong driver.
  const Case cases[] = {
      {"10c4", "ea60", "usbfs", identify,
       {"The bridge 10c4:ea60 at 1-", "(CP2102 USB to UART Bridge Controller) is on the USB bus without a serial "
        "port: a program holds it through usbfs",
        "brltty", "sudo apt remove brltty", "   Run: sed '/10c4\\/ea60/s/^/#/'"}},
      {"10c4", "ea60", "", flash, {"The bridge 10c4:ea60", "no driver is bound", "   Run: sudo modprobe cp210x"}},
      {"10c8", "ea61", "", identify,
       {"The bridge 10c8:ea61", "sudo modprobe cp210x",
        "echo 10c8 ea61 | sudo tee /sys/bus/usb-serial/drivers/cp210x/new_id"}},
      {"10c4", "ea60", "ftdi_sio", identify, {"bound to the driver 'ftdi_sio', not to cp210x"}},
  };
  // Each fake bridge is local to the loop body, so it is destroyed before the next case builds its
  // own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vid + ":" + c.pid + " driver '" + c.driver + "'");
    const auto bridge = FakeBridge::WithoutPort(c.vid, c.pid, c.driver);
    const DezaResult r = RunDeza(c.args);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find("No USB bridge found"), std::string::npos) << r.err;
    for (const std::string& text : c.expected) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    // The hint about the program holding the port must appear only in the usbfs case.
    if (c.driver != "usbfs") {
      EXPECT_EQ(r.err.find("brltty"), std::string::npos) << r.err;
    }
  }
}

// A bridge with ids the program does not treat as its bridge gets the plain failure. The output
// shows neither its ids nor the without-port text.
TEST(CliNoBridge, BridgeOfAnotherMakeWithoutPortGetsNoHint) {
  ASSERT_TRUE(test::UnderUmockdev());
  const auto other = FakeBridge::WithoutPort("067b", "2303", "");
  const DezaResult r = RunDeza({"identify", "--device", "card", "--timeout", "1"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_NE(r.err.find("No USB bridge found"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("067b"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("without a serial port"), std::string::npos) << r.err;
}

// `ports` still exits with 0 when the bridge has no port, but writes the hint to stderr, both as
// text and with --json.
TEST(CliNoBridge, PortsNamesTheBridgeWithoutPort) {
  ASSERT_TRUE(test::UnderUmockdev());
  const auto claimed = FakeBridge::WithoutPort("10c4", "ea60", "usbfs");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ports"}, {"ports", "--json"}}) {
    const DezaResult r = RunDeza(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("The bridge 10c4:ea60"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("brltty"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace deza
