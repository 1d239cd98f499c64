// The connection check without --port, as a hobbyist runs it: bridges found
// through the real libudev, here fake CP210x bridges from umockdev, with or
// without a tty, with the device simulator behind the ones that have one.
// Runs under umockdev's preload library (see the CMake registration).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "check/ConnectionCheck.h"
#include "check/linux/LinuxProbe.h"
#include "sim/DeviceSimulator.h"
#include "tests/support/PortHolder.h"
#include "tests/support/FakeBridge.h"
#include "tests/support/SimBuilders.h"

namespace deza {
namespace {

using test::FakeBridge;
using test::PortHolder;

// Replaces every occurrence of what in text. The search resumes after the inserted text, so a
// replacement that itself contains what is never rescanned. For example, "{loc}:1.0 | {loc}:1.0"
// with loc "1-3" becomes "1-3:1.0 | 1-3:1.0".
void Replace(std::string& text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// A rule folder holding brltty's rule as Debian ships it, with its line for
// the CP210x among those of real braille displays.
class RuleDir {
 public:
  // Creates a fresh folder and writes one rule file into it. Only the Seika line carries
  // 10c4/ea60, so kBrlttyCommand's sed comments out that line alone and leaves the HandyTech line
  // as it is.
  RuleDir() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/deza-rules-XXXXXX";
    m_path = ::mkdtemp(pattern);
    std::ofstream(m_path + "/85-brltty.rules")
        << "ACTION==\"add\", SUBSYSTEM==\"usb\", GOTO=\"brltty_usb_run\"\n"
           "# Seika\nENV{PRODUCT}==\"10c4/ea60/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"sk\", GOTO=\"brltty_usb_run\"\n"
           "# HandyTech\nENV{PRODUCT}==\"1fe4/*/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"ht\", GOTO=\"brltty_usb_run\"\n";
  }
  // The error_code overload of remove_all is used so that a failed cleanup cannot throw out of the
  // destructor.
  ~RuleDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// One row per cause of a bridge without a tty. vid, pid and driver go to FakeBridge::WithoutPort.
// In the rows, "usbfs" stands for a claimed bridge and an empty driver for an unbound one. id,
// seen, fix and command are the texts the single finding must carry.
struct NoPortCase {
  const char* what;
  std::string vid, pid, driver;
  const char* running;  // a process of this name runs meanwhile; nullptr for none
  // {loc} stands for the bridge's place on the bus, {rules} for the rule folder.
  std::string id, seen, fix, command;
};

// Prints a row by its name only, so gtest's failure messages show the case and not the struct's
// bytes.
std::ostream& operator<<(std::ostream& os, const NoPortCase& c) { return os << c.what; }

class BridgeWithoutPort : public ::testing::TestWithParam<NoPortCase> {};

// Builds the rule folder, the fake bridge and the optional named process. It runs the check with
// an empty port so the check has to find bridges itself, then compares the one finding with the
// row after filling in the placeholders.
TEST_P(BridgeWithoutPort, NamesTheCauseWithItsFix) {
  // The bridges exist only in umockdev's fake sysfs, so libudev sees them only when the preload
  // library is active.
  ASSERT_TRUE(test::UnderUmockdev()) << "run under umockdev-wrapper";
  const NoPortCase& c = GetParam();
  const RuleDir rules;
  const auto bridge = FakeBridge::WithoutPort(c.vid, c.pid, c.driver);
  std::unique_ptr<PortHolder> running;
  // The row only needs a process of that name to exist. It is given no port, and How::NothingOpen
  // keeps it from opening anything.
  if (c.running != nullptr) running = std::make_unique<PortHolder>("", c.running, PortHolder::How::NothingOpen);
  // The probe is pointed at the temporary rule folder, so the command it prints names that folder,
  // and {rules} is replaced with the same path below.
  CLinuxProbe probe(SLinuxProbePlaces{{rules.Path()}});
  // The empty port string makes the check search the bus for bridges instead of opening a named
  // port.
  const SCheckReport report = RunConnectionCheck({ModeEsc, false, ""}, probe);
  EXPECT_FALSE(report.ok);
  ASSERT_EQ(report.findings.size(), 1u);
  const SFinding& f = report.findings.front();
  // The finding's bridge reads "vid:pid at loc". The bus place is assigned by umockdev and isn't
  // known in advance, so it is cut out of the finding. For example, "10c4:ea60 at 1-3" gives loc
  // "1-3", which is then put into the expected texts.
  const std::string prefix = c.vid + ":" + c.pid + " at ";
  ASSERT_TRUE(f.bridge.starts_with(prefix)) << f.bridge;
  const std::string loc = f.bridge.substr(prefix.size());
  std::string seen = c.seen, fix = c.fix, command = c.command;
  // All three expected texts can hold {loc} or {rules}. The ftdi_sio row's command holds {loc}
  // twice, and the brltty command holds {rules}.
  for (std::string* text : {&seen, &fix, &command}) {
    Replace(*text, "{loc}", loc);
    Replace(*text, "{rules}", rules.Path());
  }
  EXPECT_EQ(f.id, c.id);
  EXPECT_EQ(f.seen, seen);
  EXPECT_EQ(f.fix, fix);
  EXPECT_EQ(f.command, command);
}

// Shared by the two brltty rows. Whether a brltty process is running changes only the seen text,
// not the fix.
const std::string kBrlttyFix =
    "Keep brltty off this bridge only: the command below copies brltty's udev rule to /etc/udev/rules.d/ with the "
    "line for 10c4:ea60 commented out, which overrides the installed rule and leaves braille displays working. Then "
    "plug the bridge in again. Only if that does not help and no braille display is used on this PC, remove brltty "
    "(sudo apt remove brltty) as the last resort.";
// The sed prefixes '#' to each line that matches 10c4/ea60 in the copy read from the rule folder.
// The result goes through tee under sudo because the target folder in /etc needs root.
const std::string kBrlttyCommand =
    "sed '/10c4\\/ea60/s/^/#/' {rules}/85-brltty.rules | sudo tee /etc/udev/rules.d/85-brltty.rules >/dev/null && "
    "sudo udevadm control --reload";

// The name generator turns what into the test name suffix, so each row's what has to be unique and
// a valid identifier. The 10c8:ea61 rows check that an id cp210x doesn't know gets the new_id step
// added to its command.
INSTANTIATE_TEST_SUITE_P(
    Causes, BridgeWithoutPort,
    ::testing::Values(
        NoPortCase{"claimed_through_usbfs", "10c4", "ea60", "usbfs", nullptr, "tty-claimed-by-usbfs",
                   "The bridge 10c4:ea60 at {loc} (CP2102 USB to UART Bridge Controller) is on the USB bus without a "
                   "serial port: a program holds it through usbfs; on most desktops that is brltty, the braille "
                   "display daemon, which claims this bridge.",
                   kBrlttyFix, kBrlttyCommand},
        NoPortCase{"claimed_by_running_brltty", "10c4", "ea60", "usbfs", "brltty", "tty-claimed-by-usbfs",
                   "The bridge 10c4:ea60 at {loc} (CP2102 USB to UART Bridge Controller) is on the USB bus without a "
                   "serial port: a program holds it through usbfs; brltty, the braille display daemon, is running "
                   "and claims this bridge.",
                   kBrlttyFix, kBrlttyCommand},
        NoPortCase{"no_driver", "10c4", "ea60", "", nullptr, "tty-no-driver",
                   "The bridge 10c4:ea60 at {loc} (CP2102 USB to UART Bridge Controller) is on the USB bus without a "
                   "serial port: no driver is bound to it; the cp210x kernel module is not loaded or not installed.",
                   "Load the cp210x module with the command below (some distributions ship it in a separate package "
                   "of kernel modules, e.g. linux-modules-extra). Then plug the bridge in again.",
                   "sudo modprobe cp210x"},
        NoPortCase{"second_bridge_no_driver", "10c8", "ea61", "", nullptr, "tty-no-driver",
                   "The bridge 10c8:ea61 at {loc} (CP2102 USB to UART Bridge Controller) is on the USB bus without a "
                   "serial port: no driver is bound to it; the cp210x kernel module is not loaded or not installed.",
                   "Load the cp210x module with the command below (some distributions ship it in a separate package "
                   "of kernel modules, e.g. linux-modules-extra); it does not know 10c8:ea61 by itself, so the "
                   "command also gives it the bridge's identifiers. Then plug the bridge in again.",
                   "sudo modprobe cp210x && echo 10c8 ea61 | sudo tee /sys/bus/usb-serial/drivers/cp210x/new_id"},
        NoPortCase{"another_driver", "10c8", "ea61", "ftdi_sio", nullptr, "tty-other-driver",
                   "The bridge 10c8:ea61 at {loc} (CP2102 USB to UART Bridge Controller) is on the USB bus without a "
                   "serial port: its interface is bound to the driver 'ftdi_sio', not to cp210x.",
                   "Hand the interface to cp210x with the command below, or remove what loads 'ftdi_sio' for this "
                   "bridge; then plug the bridge in again.",
                   "echo -n {loc}:1.0 | sudo tee /sys/bus/usb/drivers/ftdi_sio/unbind && echo -n {loc}:1.0 | sudo tee "
                   "/sys/bus/usb/drivers/cp210x/bind"}),
    [](const ::testing::TestParamInfo<NoPortCase>& info) { return std::string(info.param.what); });

// With only an onboard serial port and no USB bridge, the check has nothing to probe. It must give
// exactly one no-bridge finding that points at the cable and the USB port.
TEST(BridgeCheck, NoBridgeOnTheBusSaysCableAndPort) {
  ASSERT_TRUE(test::UnderUmockdev());
  // Kept in a variable so that the fake port stays in umockdev's tree until the check has run.
  const auto onboard = FakeBridge::OnboardPort("ttyS4");  // a serial port, but no bridge
  // No probe is passed, so this overload's own probe is used instead of a rule folder.
  const SCheckReport report = RunConnectionCheck({ModeProgramCard, false, ""});
  EXPECT_FALSE(report.ok);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].id, "no-bridge");
  EXPECT_EQ(report.findings[0].seen, "No USB bridge with the identifiers 10c4:ea60 or 10c8:ea61 is on the USB bus.");
  EXPECT_EQ(report.findings[0].fix,
            "Plug the bridge in. If it is plugged in, the cable may be a charge-only cable, which has no data wires: "
            "use another USB cable that is known to carry data, and plug it into a USB port on the PC itself rather "
            "than into a hub without its own power supply.");
}

// ModemManager probes every new serial port unless udev marks it; the check
// names it only for a bridge that lacks the mark, and only while it runs.
struct ModemManagerCase {
  // Names the row in gtest output.
  const char* what;
  // Whether a process named ModemManager exists while the check runs.
  bool running;
  const char* ignore;  // ID_MM_DEVICE_IGNORE on the tty; nullptr for none
  // Whether the modemmanager-not-ignored finding is expected. The rows set it true only when the
  // process runs and the property is missing.
  bool named;
};

// Prints the row by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const ModemManagerCase& c) { return os << c.what; }

class ModemManagerOnTheBridge : public ::testing::TestWithParam<ModemManagerCase> {};

// A default FakeBridge, 10c4:ea60 on /dev/ttyUSB0 as the expectations show, has the ESC simulator
// on its master end. So the check passes with device-answered first, and the ModemManager finding,
// if any, can appear at any later place.
TEST_P(ModemManagerOnTheBridge, IsNamedOnlyWithoutTheIgnoreProperty) {
  ASSERT_TRUE(test::UnderUmockdev());
  const ModemManagerCase& c = GetParam();
  FakeBridge bridge;
  // The property must be on the tty before the check runs, because the check reads it through
  // udev.
  if (c.ignore != nullptr) bridge.SetTtyProperty("ID_MM_DEVICE_IGNORE", c.ignore);
  // The simulator answers on the bridge's master descriptor, so the keep-alive sent to ttyUSB0
  // gets both its echo and the ESC's reply.
  sim::DeviceSimulator sim(test::EscSim(1, test::kVortexa), bridge.MasterFd());
  std::unique_ptr<PortHolder> mm;
  if (c.running) mm = std::make_unique<PortHolder>("", "ModemManager", PortHolder::How::NothingOpen);
  const SCheckReport report = RunConnectionCheck({ModeEsc, false, ""});
  EXPECT_TRUE(report.ok);
  ASSERT_FALSE(report.findings.empty());
  EXPECT_EQ(report.findings[0].id, "device-answered");
  const auto it = std::find_if(report.findings.begin(), report.findings.end(),
                               [](const SFinding& f) { return f.id == "modemmanager-not-ignored"; });
  // Having the finding must match named exactly, so a finding that shows up in the wrong row fails
  // too.
  ASSERT_EQ(it != report.findings.end(), c.named);
  if (!c.named) return;
  EXPECT_EQ(it->seen, "ModemManager is running and /dev/ttyUSB0 lacks the udev property ID_MM_DEVICE_IGNORE=1: "
                      "ModemManager may probe it with bytes of its own, which reach the device.");
  EXPECT_EQ(it->fix, "Install this program's udev rule, which sets ENV{ID_MM_DEVICE_IGNORE}=\"1\" on the bridge (the "
                     "package installs it; from a source build copy packaging/70-velbrook-deza.rules to "
                     "/etc/udev/rules.d/), reload the rules with the command below and plug the bridge in again.");
  EXPECT_EQ(it->command, "sudo udevadm control --reload && sudo udevadm trigger");
  // The bus place is assigned by umockdev, so only its "1-" start and the tty suffix are checked.
  EXPECT_TRUE(it->bridge.starts_with("10c4:ea60 at 1-")) << it->bridge;
  EXPECT_TRUE(it->bridge.ends_with(" (/dev/ttyUSB0)")) << it->bridge;
}

// Of the three rows, only a running ModemManager without ID_MM_DEVICE_IGNORE gets named. The "1"
// value and a stopped process each suppress the finding.
INSTANTIATE_TEST_SUITE_P(Cases, ModemManagerOnTheBridge,
                         ::testing::Values(ModemManagerCase{"running_without_the_property", true, nullptr, true},
                                           ModemManagerCase{"running_with_the_property", true, "1", false},
                                           ModemManagerCase{"not_running", false, nullptr, false}),
                         [](const ::testing::TestParamInfo<ModemManagerCase>& info) {
                           return std::string(info.param.what);
                         });

// Several bridges: one block each, the one whose device answers first.
TEST(BridgeCheck, SeveralBridgesGetOneBlockEachTheAnsweringOneFirst) {
  // Three bridges that each end a different way. The report is still ok because one device
  // answers, and the findings are ordered with the answering bridge first, then the silent tty,
  // then the one without a port.
  ASSERT_TRUE(test::UnderUmockdev());
  // No simulator is attached to this master end, so the keep-alive written to ttyUSB0 never comes
  // back, and this gives the no-echo finding.
  FakeBridge silent("10c4", "ea60", "ttyUSB0");  // nothing behind it, not even the line's echo
  FakeBridge esc("10c8", "ea61", "ttyUSB1");
  sim::DeviceSimulator sim(test::EscSim(1, test::kVortexa), esc.MasterFd());
  // Has the same identifiers as silent, but no tty and no driver, so it gives tty-no-driver. Ids
  // alone can't tell the two apart, which is why the second finding is checked by its tty.
  const auto claimed = FakeBridge::WithoutPort("10c4", "ea60", "");
  const SCheckReport report = RunConnectionCheck({ModeEsc, false, ""});
  EXPECT_TRUE(report.ok);
  // Exactly one finding per bridge, with no extra summary finding.
  ASSERT_EQ(report.findings.size(), 3u);
  EXPECT_EQ(report.findings[0].id, "device-answered");
  EXPECT_TRUE(report.findings[0].bridge.starts_with("10c8:ea61 at 1-")) << report.findings[0].bridge;
  EXPECT_TRUE(report.findings[0].bridge.ends_with(" (/dev/ttyUSB1)")) << report.findings[0].bridge;
  EXPECT_EQ(report.findings[1].id, "no-echo");
  EXPECT_TRUE(report.findings[1].bridge.ends_with(" (/dev/ttyUSB0)")) << report.findings[1].bridge;
  EXPECT_EQ(report.findings[2].id, "tty-no-driver");
}

}  // namespace
}  // namespace deza
