// The Windows parts of deza.exe that need no device: which port --port names,
// why a COM port would not open, and a CP210x on the USB bus without a COM
// port (through a scripted USB device list: wine has no USB bus to list), and
// the process's Ctrl-C state around the Ctrl-C watcher.
#include <gtest/gtest.h>

#include <windows.h>

#include "cli/Interrupt.h"
#include "cli/Platform.h"
#include "check/ConnectionCheck.h"
#include "check/win32/Win32Probe.h"
#include "link/win32/UsbBridgeList.h"
#include "link/win32/Win32SerialPort.h"

namespace deza::cli {
namespace {

using deza::IUsbBus;
using deza::SUsbDevice;

TEST(PortOption, ABarePortNameMeansItsDevicePath) {
  struct Case {
    const char* given;
    const char* opened;
  };
  const Case cases[] = {
      {"COM5", "\\\\.\\COM5"},
      {"COM12", "\\\\.\\COM12"},  // CreateFile reaches COM10 and above only this way
      {"\\\\.\\COM7", "\\\\.\\COM7"},
      {"C:\\ports\\fake", "C:\\ports\\fake"},
      {"/dev/ttyS0", "/dev/ttyS0"},
  };
  for (const Case& c : cases) EXPECT_EQ(DevicePathOfPortOption(c.given), c.opened) << c.given;
}

// The connection check's findings for a recorded open failure, as one text.
std::string ExplainOpenFailure(const SOpenFailure& failure) {
  std::string text;
  for (const SFinding& f : FindingsForOpenFailure(failure)) text += f.seen + " " + f.fix + " " + f.command;
  return text;
}

TEST(OpenFailure, EachCauseHasItsOwnAdvice) {
  struct Case {
    DWORD error;
    const char* start;
    const char* mentions;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, "COM5 is not there. The bridge was unplugged", "Device Manager"},
      {ERROR_PATH_NOT_FOUND, "COM5 is not there. The bridge was unplugged", "deza ports"},
      {ERROR_ACCESS_DENIED, "COM5 is in use by another program (", "terminal program"},
      {ERROR_SHARING_VIOLATION, "COM5 is in use by another program", "3D-printer host"},
      {ERROR_GEN_FAILURE, "Cannot open COM5: ", "(error 31)"},
  };
  for (const Case& c : cases) {
    const std::string text = ExplainOpenFailure(CreateFileFailure("\\\\.\\COM5", c.error));
    EXPECT_TRUE(text.starts_with(c.start)) << c.error << ": " << text;
    EXPECT_NE(text.find(c.mentions), std::string::npos) << c.error << ": " << text;
  }
  const std::string busy = ExplainOpenFailure(CreateFileFailure("\\\\.\\COM5", ERROR_ACCESS_DENIED));
  for (const char* kind : {"flashing", "modem"}) EXPECT_NE(busy.find(kind), std::string::npos) << kind;
}

// A real open of a COM port that this prefix does not have.
TEST(OpenFailure, AMissingPortIsNotThere) {
  Win32SerialPort port;
  const OpenResult opened = port.Open("\\\\.\\COM29");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.Failure().kind, EOpenFailure::NotThere);
  const std::string text = ExplainOpenFailure(opened.Failure());
  EXPECT_TRUE(text.starts_with("COM29 is not there")) << text;
}

class ScriptedUsbBus final : public IUsbBus {
 public:
  explicit ScriptedUsbBus(std::vector<SUsbDevice> devices) : m_devices(std::move(devices)) {}
  std::vector<SUsbDevice> PresentDevices() override { return m_devices; }

 private:
  std::vector<SUsbDevice> m_devices;
};

// What deza.exe says of the bridges without a COM port the check finds on `bus`.
std::string BridgeWithoutPortHint(IUsbBus& bus, const std::vector<SSerInfo>& ports) {
  CWin32Probe probe(bus, [ports](std::vector<SSerInfo>& out) { out = ports; });
  std::string text;
  for (const SFinding& f : probe.BridgesWithoutPort()) text += (text.empty() ? "" : "\n") + f.seen + " " + f.fix;
  return text;
}

SSerInfo Port(const char16_t* path, const char16_t* name) {
  SSerInfo info;
  info.strDevicePath = path;
  info.strFriendlyName = name;
  return info;
}

const SUsbDevice kCp210x{u"USB\\VID_10C4&PID_EA60&REV_0100", u"CP2102 USB to UART Bridge Controller",
                         u"USB\\VID_10C4&PID_EA60\\0001", 28, u"", u""};  // CM_PROB_FAILED_INSTALL
const SUsbDevice kSecond{u"USB\\VID_10C8&PID_EA61&REV_0100", u"", u"USB\\VID_10C8&PID_EA61\\5&2f&0&3", 1, u"", u""};
const SUsbDevice kMouse{u"USB\\VID_046D&PID_C077&REV_7200", u"USB Input Device", u"USB\\VID_046D&PID_C077\\1", 0, u"", u""};
const SSerInfo kCp210xPort = Port(u"\\\\?\\usb#vid_10c4&pid_ea60#0001#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                                  u"Silicon Labs CP210x USB to UART Bridge (COM3)");
const SSerInfo kBuiltInPort = Port(u"\\\\?\\acpi#pnp0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                                   u"Communications Port (COM1)");

TEST(BridgeWithoutPort, NoHintWhenEveryBridgeHasItsComPort) {
  ScriptedUsbBus bus({kMouse, kCp210x});
  EXPECT_EQ(BridgeWithoutPortHint(bus, {kBuiltInPort, kCp210xPort}), "");
  ScriptedUsbBus none({kMouse});
  EXPECT_EQ(BridgeWithoutPortHint(none, {kBuiltInPort}), "");
  ScriptedUsbBus empty({});
  EXPECT_EQ(BridgeWithoutPortHint(empty, {}), "");
}

TEST(BridgeWithoutPort, ABridgeWithoutComPortNeedsTheVcpDriver) {
  ScriptedUsbBus bus({kMouse, kCp210x});
  const std::string hint = BridgeWithoutPortHint(bus, {kBuiltInPort});
  EXPECT_TRUE(hint.starts_with("The bridge 10c4:ea60 (CP2102 USB to UART Bridge Controller) is on the USB bus "
                               "without a COM port: its driver is not installed (problem code 28)."))
      << hint;
  for (const char* where : {"Silicon Labs' CP210x USB to UART Bridge VCP driver", "Windows Update",
                            "Silicon Labs' website", "plug the bridge in again"}) {
    EXPECT_NE(hint.find(where), std::string::npos) << where << "\n" << hint;
  }
}

// Where each one is and what the device manager says about it come along.
TEST(BridgeWithoutPort, TheListingCarriesLocationAndProblemCode) {
  ScriptedUsbBus bus({kSecond, kMouse, kCp210x});
  const std::vector<SBridgeWithoutPort> bridges = ListBridgesWithoutPort(bus, {kBuiltInPort});
  ASSERT_EQ(bridges.size(), 2u);
  EXPECT_EQ(bridges[0].usbId, "10c4:ea60");
  EXPECT_EQ(bridges[0].product, "CP2102 USB to UART Bridge Controller");
  EXPECT_EQ(bridges[0].location, "USB\\VID_10C4&PID_EA60\\0001");
  EXPECT_EQ(bridges[0].problemCode, 28u);
  EXPECT_EQ(bridges[1].usbId, "10c8:ea61");
  EXPECT_EQ(bridges[1].product, "");
  EXPECT_EQ(bridges[1].location, "USB\\VID_10C8&PID_EA61\\5&2f&0&3");
  EXPECT_EQ(bridges[1].problemCode, 1u);
}

TEST(BridgeWithoutPort, EachBridgeWithoutPortIsNamed) {
  // The second kind of bridge lacks a port while the CP210x has one.
  ScriptedUsbBus one({kCp210x, kSecond});
  const std::string hint = BridgeWithoutPortHint(one, {kCp210xPort});
  EXPECT_TRUE(hint.starts_with("The bridge 10c8:ea61 is on the USB bus without a COM port")) << hint;
  EXPECT_EQ(hint.find("10c4:ea60"), std::string::npos) << hint;

  ScriptedUsbBus both({kSecond, kCp210x});
  const std::string two = BridgeWithoutPortHint(both, {});
  EXPECT_NE(two.find("The bridge 10c4:ea60"), std::string::npos) << two;
  EXPECT_NE(two.find("\nThe bridge 10c8:ea61"), std::string::npos) << two;
}

// A program started with Ctrl-C ignored (CREATE_NEW_PROCESS_GROUP) gets it
// while the watcher runs, and has it ignored again afterwards.
TEST(InterruptWatcher, LeavesTheProcesssCtrlCStateAsFound) {
  for (const bool ignored : {true, false, true}) {
    ASSERT_TRUE(::SetConsoleCtrlHandler(nullptr, ignored ? TRUE : FALSE));
    ASSERT_EQ(ProcessIgnoresCtrlC(), ignored) << "the state as set";
    {
      const InterruptWatcher watcher([] {});
      EXPECT_FALSE(ProcessIgnoresCtrlC()) << "while watching, found ignored=" << ignored;
    }
    EXPECT_EQ(ProcessIgnoresCtrlC(), ignored) << "after the watcher";
  }
  ::SetConsoleCtrlHandler(nullptr, FALSE);
}

}  // namespace
}  // namespace deza::cli
