// The Windows connection check against the USB bus and the COM port list
// scripted through the link's seams (wine lists neither): each problem code
// with its fix, the driver's name and version, access denied on open, and a
// bridge with its COM port left alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "check/ConnectionCheck.h"
#include "check/win32/Win32Probe.h"

namespace deza {
namespace {

// Stands in for the USB bus: each PresentDevices call returns a copy of the list given at
// construction, in the same order.
class ScriptedUsbBus final : public IUsbBus {
 public:
  explicit ScriptedUsbBus(std::vector<SUsbDevice> devices) : m_devices(std::move(devices)) {}
  std::vector<SUsbDevice> PresentDevices() override { return m_devices; }

 private:
  std::vector<SUsbDevice> m_devices;
};

// Builds a PortLister that appends the given ports to the caller's vector and does not clear it.
// The lambda holds its own copy of the list, so it can still be called after this function
// returns.
PortLister Ports(std::vector<SSerInfo> ports) {
  return [ports](std::vector<SSerInfo>& out) { out.insert(out.end(), ports.begin(), ports.end()); };
}

// Gives the bridge the same identifiers every time. Only the problem code and the driver name and
// version change. An empty driver or version means the probe has nothing to report for that field.
SUsbDevice Cp210x(unsigned long problem, std::u16string driver = u"", std::u16string version = u"") {
  return {u"USB\\VID_10C4&PID_EA60&REV_0100", u"CP2102 USB to UART Bridge Controller",
          u"USB\\VID_10C4&PID_EA60\\0001", problem, std::move(driver), std::move(version)};
}
// A device with no problem. It sits next to the bridge on the bus so the probe has to tell the
// bridge apart from other USB devices.
const SUsbDevice kMouse{u"USB\\VID_046D&PID_C077&REV_7200", u"USB Input Device", u"USB\\VID_046D&PID_C077\\1", 0, u"", u""};
// A COM port that has nothing to do with USB. The port list is therefore never empty, yet the
// bridge still has no port of its own.
const SSerInfo kBuiltInPort{u"\\\\?\\acpi#pnp0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                            u"Communications Port (COM1)"};
// The interface path carries the bridge's vid, pid and instance in lower case, and the friendly
// name ends in "(COM3)". The test below expects BridgePorts to turn this into the device path
// \\.\COM3.
const SSerInfo kCp210xPort{u"\\\\?\\usb#vid_10c4&pid_ea60#0001#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                           u"Silicon Labs CP210x USB to UART Bridge (COM3)"};

// Every expected `seen` text in BridgeWithoutComPort starts with this text, and each case appends
// its own ending.
constexpr char kWhere[] =
    "The bridge 10c4:ea60 (CP2102 USB to UART Bridge Controller) is on the USB bus without a COM port: ";

// One problem code and the driver strings the bus reports with it, plus the finding that code
// should produce: id, the `seen` ending, fix and command. An empty command means no command is
// offered.
struct ProblemCase {
  const char* what;
  unsigned long code;
  const char16_t* driver;
  const char16_t* version;
  std::string id, seen, fix, command;
};

// Gives gtest's failure output the case's name instead of a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const ProblemCase& c) { return os << c.what; }

class BridgeWithoutComPort : public ::testing::TestWithParam<ProblemCase> {};

// With the mouse, the faulty bridge and only the built-in port, exactly one finding is expected.
// Its `bridge` field joins the lower-case vid:pid with the device instance path.
TEST_P(BridgeWithoutComPort, NamesTheProblemWithItsFix) {
  const ProblemCase& c = GetParam();
  ScriptedUsbBus bus({kMouse, Cp210x(c.code, c.driver, c.version)});
  CWin32Probe probe(bus, Ports({kBuiltInPort}));
  // The check runs in ESC mode with an empty third field, so the probe has to find the bridge on
  // its own. Only the built-in port is listed, so the bridge cannot be given any port.
  const SCheckReport report = RunConnectionCheck({ModeEsc, false, ""}, probe);
  EXPECT_FALSE(report.ok);
  ASSERT_EQ(report.findings.size(), 1u);
  const SFinding& f = report.findings[0];
  EXPECT_EQ(f.id, c.id);
  // A char array plus a std::string builds a std::string, so the prefix and the case's ending are
  // compared as one text.
  EXPECT_EQ(f.seen, kWhere + c.seen);
  EXPECT_EQ(f.fix, c.fix);
  EXPECT_EQ(f.command, c.command);
  EXPECT_EQ(f.bridge, "10c4:ea60 at USB\\VID_10C4&PID_EA60\\0001");
}

// Shared by codes 28 and 1: both give the same id, fix and command.
const std::string kInstallFix =
    "Install Silicon Labs' CP210x USB to UART Bridge VCP driver: Windows Update offers it (Settings, Windows Update, "
    "Advanced options, Optional updates, Driver updates), and Silicon Labs' website offers it for download "
    "(\"CP210x VCP Windows\"). Then plug the bridge in again.";

// The expected texts add the sentence "Its driver: ..." only when a driver name is given, and ",
// version ..." only when a version is given. Codes 28, 1 and 43 come with neither, and code 52 has
// a name but no version. The name generator uses `what` as the test name, so each `what` must be
// unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Codes, BridgeWithoutComPort,
    ::testing::Values(
        ProblemCase{"not_installed", 28, u"", u"", "com-driver-missing",
                    "its driver is not installed (problem code 28).", kInstallFix,
                    "start ms-settings:windowsupdate-optionalupdates"},
        ProblemCase{"not_configured", 1, u"", u"", "com-driver-missing",
                    "its driver is not installed (problem code 1).", kInstallFix,
                    "start ms-settings:windowsupdate-optionalupdates"},
        ProblemCase{"failed_to_start", 10, u"Silicon Labs CP210x USB to UART Bridge", u"6.7.6.2130",
                    "com-driver-failed-start",
                    "its driver is installed but failed to start (problem code 10). Its driver: Silicon Labs CP210x "
                    "USB to UART Bridge, version 6.7.6.2130.",
                    "Unplug the bridge and plug it into another USB port. If that does not help, install the current "
                    "CP210x VCP driver from Silicon Labs' website over the installed one and restart the PC; the "
                    "command below (in an administrator's terminal) restarts the device.",
                    "pnputil /restart-device \"USB\\VID_10C4&PID_EA60\\0001\""},
        ProblemCase{"disabled", 22, u"Silicon Labs CP210x USB to UART Bridge", u"11.1.0.175", "com-device-disabled",
                    "the device is disabled (problem code 22). Its driver: Silicon Labs CP210x USB to UART Bridge, "
                    "version 11.1.0.175.",
                    "Enable it: in Device Manager right-click the bridge and choose Enable device, or run the command "
                    "below in an administrator's terminal. Then plug the bridge in again.",
                    "pnputil /enable-device \"USB\\VID_10C4&PID_EA60\\0001\""},
        ProblemCase{"signature_refused", 52, u"CP210x USB to UART Bridge (unsigned)", u"", "com-driver-unsigned",
                    "Windows refused its driver's signature (problem code 52). Its driver: CP210x USB to UART Bridge "
                    "(unsigned).",
                    "Install the current, signed CP210x VCP driver from Silicon Labs' website in its place (driver "
                    "packages from elsewhere are often unsigned); do not turn driver signature enforcement off. Then "
                    "plug the bridge in again.",
                    ""},
        ProblemCase{"another_problem", 43, u"", u"", "com-device-problem",
                    "Device Manager reports a problem (problem code 43).",
                    "Open Device Manager (the command below), look at the bridge's device status, and reinstall the "
                    "CP210x VCP driver from Silicon Labs' website; then plug the bridge in again.",
                    "devmgmt.msc"}),
    [](const ::testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.what); });

// With only the mouse and a built-in port, the whole report is a single no-bridge finding.
TEST(Win32Check, NoBridgeOnTheBus) {
  ScriptedUsbBus bus({kMouse});
  CWin32Probe probe(bus, Ports({kBuiltInPort}));
  const SCheckReport report = RunConnectionCheck({ModeProgramCard, false, ""}, probe);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].id, "no-bridge");
}

// The bridge has problem code 0 and a port whose path carries the bridge's vid and pid, so the
// probe counts it as having its port. It also reports exactly one port for the bridge.
TEST(Win32Check, ABridgeWithItsComPortIsNoProblemAndShowsItsDriver) {
  ScriptedUsbBus bus({kMouse, Cp210x(0, u"Silicon Labs CP210x USB to UART Bridge", u"11.1.0.175")});
  CWin32Probe probe(bus, Ports({kBuiltInPort, kCp210xPort}));
  EXPECT_TRUE(probe.BridgesWithoutPort().empty());
  const std::vector<SBridgePort> ports = probe.BridgePorts();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].devicePath, "\\\\.\\COM3");
  EXPECT_EQ(ports[0].usbId, "10c4:ea60");
  const std::vector<SFinding> driver = probe.OpenedPortFindings(ports[0], "b");
  ASSERT_EQ(driver.size(), 1u);
  EXPECT_EQ(driver[0].id, "bridge-driver");
  EXPECT_EQ(driver[0].seen,
            "The bridge 10c4:ea60 on COM3 uses the driver Silicon Labs CP210x USB to UART Bridge, version 11.1.0.175.");
}

// The bus and port list are empty: these findings are built from the failure record alone. The
// record's error code is ERROR_ACCESS_DENIED, which is 5.
TEST(Win32Check, AccessDeniedOnOpenNamesAnotherProgram) {
  ScriptedUsbBus bus({});
  CWin32Probe probe(bus, Ports({}));
  SOpenFailure failure{EOpenFailure::Held, "\\\\.\\COM5", {}, {}, ERROR_ACCESS_DENIED};
  const std::vector<SFinding> findings = probe.OpenFailureFindings(failure, "b");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].id, "port-held");
  // Only the start and end of the text are compared. The text between the opening parenthesis and
  // " (error 5)" is left open.
  EXPECT_TRUE(findings[0].seen.starts_with("COM5 is in use by another program (")) << findings[0].seen;
  EXPECT_TRUE(findings[0].seen.ends_with(" (error 5)): Windows lets one program at a time open a COM port."))
      << findings[0].seen;
  EXPECT_EQ(findings[0].fix,
            "Close the program that has it open and try again: usually a terminal program (PuTTY, Tera Term, a serial "
            "monitor), another flashing or ESC setup tool, a 3D-printer host, or a modem or phone manager that probes "
            "new COM ports.");
}

TEST(Win32Check, APortThatIsNotThereIsAFindingNotACrash) {
  ScriptedUsbBus bus({});
  CWin32Probe probe(bus, Ports({}));
  const SCheckReport report = RunConnectionCheck({ModeEsc, false, "\\\\.\\COM29"}, probe);
  EXPECT_FALSE(report.ok);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].id, "port-missing");
  EXPECT_EQ(report.findings[0].seen, "COM29 is not there.");
}

}  // namespace
}  // namespace deza
