// Which port the bridge search opens, over a backend that records every path
// it is asked to open and opens only the ones a case allows.
#include "link/BridgeDiscovery.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "link/SerialChannel.h"
#include "link/Text.h"
#include "tests/support/FakeSerialBackend.h"

namespace deza {
namespace {

// The ids sit after the first '#', in lower case; the device path is cut from the name's
// "(ttyUSB0)" group, not from this path.
constexpr char16_t kCp210xPath[] = u"usb#vid_10c4&pid_ea60#0001#/sys/devices/usb1/1-1/1-1:1.0/ttyUSB0";
constexpr char16_t kSecondPath[] = u"usb#vid_10c8&pid_ea61#0#/sys/devices/usb1/1-2/1-2:1.0/ttyUSB1";

// One search: the ports as listed, the device paths the fake lets open, every path it expects to
// be tried in order, and whether the search ends with an open port.
struct SelectionCase {
  const char* name;
  std::vector<SSerInfo> ports;
  std::set<std::string> openable;
  std::vector<std::string> expectedAttempts;
  bool expectedOpen;
};

// Makes gtest print a failing case by its name instead of dumping its fields.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class BridgeSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(BridgeSelection, OpensTheFirstBridgeThatOpens) {
  const SelectionCase& c = GetParam();
  test::FakePortLog log;
  // Every open goes through the fake backend, which records the path in log.opened and succeeds
  // only for paths in c.openable.
  CSerialChannel serial(
      std::make_unique<test::FakeSerialBackend>(log, test::FakeSerialBackend::OpensOnly(c.openable)));
  // A reference, so it shows the opens made by the search below, not the empty list of this
  // moment.
  const std::vector<std::string>& attempts = log.opened;

  // The search's result and the channel's own state must agree: true exactly when a port stays
  // open.
  EXPECT_EQ(OpenFirstBridge(c.ports, serial), c.expectedOpen);
  EXPECT_EQ(attempts, c.expectedAttempts);
  EXPECT_EQ(serial.IsOpen(), c.expectedOpen);
}

// Holds ttyUSB12 so the two-digit case has a port that opens.
const std::set<std::string> kAllUsbPorts = {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB12"};

// In "NameWithoutPrefixTakesTextBeforeParenthesis", "CP2102 (COM3)" has no "tty", so the cut keeps
// "CP2102 (COM3" and "/dev/CP2102 (COM3" is tried and fails; in "HeldBridgeIsPassedOver" ttyUSB0
// fails and the search goes on to ttyUSB1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeSelection,
    ::testing::Values(
        SelectionCase{"SecondIdsListedFirstWin",
                      {{kSecondPath, u"Bridge (ttyUSB1)"}, {kCp210xPath, u"CP2102 (ttyUSB0)"}},
                      kAllUsbPorts, {"/dev/ttyUSB1"}, true},
        SelectionCase{"HeldBridgeIsPassedOver",
                      {{kCp210xPath, u"CP2102 (ttyUSB0)"}, {kSecondPath, u"Bridge (ttyUSB1)"}},
                      {"/dev/ttyUSB1"}, {"/dev/ttyUSB0", "/dev/ttyUSB1"}, true},
        SelectionCase{"OtherPortsAreNotTried",
                      {{u"/sys/devices/platform/serial8250/tty/ttyS0", u"Serial port (ttyS0)"},
                       {u"usb#vid_067b&pid_2303#0#/sys/devices/usb1/1-3/ttyUSB2", u"USB-Serial (ttyUSB2)"},
                       {kCp210xPath, u"CP2102 (ttyUSB0)"}},
                      {"/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB0"}, {"/dev/ttyUSB0"}, true},
        SelectionCase{"TwoDigitPortNumber",
                      {{kCp210xPath, u"CP2102 USB to UART Bridge Controller (ttyUSB12)"}},
                      kAllUsbPorts, {"/dev/ttyUSB12"}, true},
        SelectionCase{"ProductNameHoldingThePrefix",
                      {{kCp210xPath, u"USB tty Adapter (ttyUSB0)"}},
                      kAllUsbPorts, {"/dev/ttyUSB0"}, true},
        SelectionCase{"NameWithoutPrefixTakesTextBeforeParenthesis",
                      {{kCp210xPath, u"CP2102 (COM3)"}},
                      kAllUsbPorts, {"/dev/CP2102 (COM3"}, false},
        SelectionCase{"NameWithoutParenthesisOpensNothing",
                      {{kCp210xPath, u"CP2102 ttyUSB0"}},
                      kAllUsbPorts, {"/dev/"}, false},
        SelectionCase{"UpperCaseIdsDoNotMatch",
                      {{u"usb#VID_10C4&PID_EA60#0#/sys/devices/usb1/1-1/ttyUSB0", u"CP2102 (ttyUSB0)"}},
                      kAllUsbPorts, {}, false},
        SelectionCase{"IdsAtTheVeryStartDoNotCount",
                      {{u"vid_10c4&pid_ea60#0#/sys/devices/usb1/1-1/ttyUSB0", u"CP2102 (ttyUSB0)"}},
                      kAllUsbPorts, {}, false},
        SelectionCase{"IdsOneCharacterInCount",
                      {{u"#vid_10c8&pid_ea61", u"Bridge (ttyUSB1)"}},
                      kAllUsbPorts, {"/dev/ttyUSB1"}, true},
        SelectionCase{"NoBridgeOpensMeansClosed",
                      {{kCp210xPath, u"CP2102 (ttyUSB0)"}, {kSecondPath, u"Bridge (ttyUSB1)"}},
                      {}, {"/dev/ttyUSB0", "/dev/ttyUSB1"}, false},
        SelectionCase{"NoPortAtAll", {}, kAllUsbPorts, {}, false}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

// None opens: the channel keeps why the last one tried did not, for the
// front end to word; the next open that succeeds forgets it.
TEST(BridgeSelectionFailure, TheCauseOfTheLastFailedOpenIsKept) {
  // A failure naming one process holding the port, which the fake returns for every open.
  SOpenFailure held;
  held.kind = EOpenFailure::Held;
  held.holders = {{4242, "minicom"}};
  test::FakePortLog log;
  CSerialChannel serial(std::make_unique<test::FakeSerialBackend>(log, test::FakeSerialBackend::FailsWith(held)));
  const std::vector<SSerInfo> ports = {{kCp210xPath, u"CP2102 (ttyUSB0)"}, {kSecondPath, u"Bridge (ttyUSB1)"}};
  // Before any open there is no failure to report.
  EXPECT_EQ(serial.LastOpenFailure(), std::nullopt);

  // Both bridges are tried and both fail, so the kept failure is the one from the second.
  EXPECT_FALSE(OpenFirstBridge(ports, serial));
  const std::optional<SOpenFailure> failure = serial.LastOpenFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, EOpenFailure::Held);
  // The device path is kept with the failure, and it is the last path tried.
  EXPECT_EQ(failure->devicePath, "/dev/ttyUSB1");
  ASSERT_EQ(failure->holders.size(), 1u);
  EXPECT_EQ(failure->holders[0].pid, 4242);
  EXPECT_EQ(failure->holders[0].name, "minicom");
}

// The names this program lists end in "(ttyUSB0)"; the product name before
// it may hold "tty" too. Names without the prefix in a final group are cut
// from their first "tty" up to the first ")".
TEST(CutPortName, FromThePrefixInTheFinalGroupElseFromTheFirstPrefix) {
  // A friendly name as the port list gives it, and the part that follows "/dev/" in the path to
  // open.
  struct Case {
    std::u16string friendlyName;
    std::u16string portName;
  };
  // With no "tty" in a final group, the cut runs from the first "tty" to the first ')' and drops
  // it; with neither a "tty" nor a ')' the result is empty.
  const Case cases[] = {
      {u"CP2102 USB to UART Bridge Controller (ttyUSB0)", u"ttyUSB0"},
      {u"CP2102 USB to UART Bridge Controller (ttyUSB12)", u"ttyUSB12"},
      {u"my tty adapter (ttyUSB4)", u"ttyUSB4"},
      {u"USB tty) Adapter (ttyUSB1)", u"ttyUSB1"},
      {u"(ttyACM3) and more (ttyUSB1)", u"ttyUSB1"},
      // The last '(' opens no final group when a ')' comes before the end.
      {u"Bridge (A ttyUSB2) rev 2)", u"ttyUSB2"},
      {u"Bridge (ttyUSB0) rev B", u"ttyUSB0"},
      {u"Bridge (COM5)", u"Bridge (COM5"},
      {u"my tty adapter (COM5)", u"tty adapter (COM5"},
      {u"CP2102 ttyUSB0", u""},
      {u"ttyUSB0", u""},
      {u"", u""},
  };
  // The streamed name tells which of the rows failed.
  for (const Case& c : cases) {
    EXPECT_EQ(CutPortName(c.friendlyName), c.portName) << ToUtf8(c.friendlyName);
  }
}

}  // namespace
}  // namespace deza
