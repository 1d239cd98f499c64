// The Windows parts of deza.exe that need no device: which port --port names,
// why a COM port would not open, and a CP210x on the USB bus without a COM
// port (through a scripted USB device list: wine has no USB bus to list), and
// the process's Ctrl-C state around the Ctrl-C watcher; and the running
// marks that the installer looks for.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "cli/Interrupt.h"
#include "cli/win32/ConsoleControl.h"
#include "cli/Platform.h"
#include "check/ConnectionCheck.h"
#include "check/win32/Win32Probe.h"
#include "link/RunningMark.h"
#include "link/win32/UsbBridgeList.h"
#include "link/win32/Win32SerialPort.h"

namespace deza::cli {
namespace {

using deza::IUsbBus;
using deza::SUsbDevice;

bool MutexExists(const wchar_t* name) {
  HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name);
  if (mutex == nullptr) return false;
  ::CloseHandle(mutex);
  return true;
}

// The installer (packaging/windows) opens these names, written out there as
// here: a mark under another name would let it overwrite a running program.
TEST(RunningMark, EachProgramHoldsTheNameTheInstallerOpensForItsLife) {
  const struct {
    RunningProgram program;
    const wchar_t* name;
    const wchar_t* other;
  } cases[] = {
      {RunningProgram::Window, L"Local\\VelbrookVevaroOrsanUsbDeza.Running.Window",
       L"Local\\VelbrookVevaroOrsanUsbDeza.Running.deza"},
      {RunningProgram::CommandLine, L"Local\\VelbrookVevaroOrsanUsbDeza.Running.deza",
       L"Local\\VelbrookVevaroOrsanUsbDeza.Running.Window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.program));
    ASSERT_FALSE(MutexExists(c.name));
    {
      const RunningMark mark(c.program);
      EXPECT_TRUE(mark.IsSet());
      EXPECT_TRUE(MutexExists(c.name));
      // The installer names the program to close by the mark it finds.
      EXPECT_FALSE(MutexExists(c.other));
      {
        const RunningMark second(c.program);  // a second copy of the program
        EXPECT_TRUE(second.IsSet());
      }
      EXPECT_TRUE(MutexExists(c.name)) << "the first copy still runs";
    }
    EXPECT_FALSE(MutexExists(c.name)) << "the mark outlived the program";
  }
}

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

// The console's events as the console delivers them (wine sends neither the
// close, the log-off nor the shutdown event): Ctrl-C goes to the watcher as
// before; the three that end the process go to the session-end call, and the
// handler returns only once that call has, since Windows kills the process
// as soon as the handler returns.
struct ConsoleEventCase {
  const char* name;
  DWORD event;
  bool withSessionEnd;  // the watcher was given a session-end call
  BOOL handled;
  bool interrupt;    // Ctrl-C reached the watcher
  bool sessionEnd;   // the session-end call ran before the handler returned
};

class ConsoleEvents : public ::testing::TestWithParam<ConsoleEventCase> {};

TEST_P(ConsoleEvents, ReachTheWatcherAsTheirKind) {
  const ConsoleEventCase& c = GetParam();
  std::atomic<bool> interrupted{false};
  std::atomic<bool> ended{false};
  std::function<void()> onSessionEnd;
  if (c.withSessionEnd) {
    onSessionEnd = [&] {
      // A stop that takes a while: the handler must still be waiting.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ended = true;
    };
  }
  const InterruptWatcher watcher([&] { interrupted = true; }, onSessionEnd);
  EXPECT_EQ(OnConsoleControl(c.event), c.handled);
  EXPECT_EQ(ended.load(), c.sessionEnd) << "the session-end call had not returned when the handler did";
  if (c.interrupt) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!interrupted && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(interrupted.load(), c.interrupt);
}

INSTANTIATE_TEST_SUITE_P(
    Events, ConsoleEvents,
    ::testing::Values(ConsoleEventCase{"CtrlC", CTRL_C_EVENT, true, TRUE, true, false},
                      ConsoleEventCase{"CtrlBreak", CTRL_BREAK_EVENT, true, FALSE, false, false},
                      ConsoleEventCase{"ConsoleClosed", CTRL_CLOSE_EVENT, true, TRUE, false, true},
                      ConsoleEventCase{"LogOff", CTRL_LOGOFF_EVENT, true, TRUE, false, true},
                      ConsoleEventCase{"Shutdown", CTRL_SHUTDOWN_EVENT, true, TRUE, false, true},
                      ConsoleEventCase{"ClosedWithoutSessionEndCall", CTRL_CLOSE_EVENT, false, FALSE, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// deza.exe loads user32 (through SetupAPI and the shell), so Windows tells it
// of log-off and shutdown as a windowed program: WM_ENDSESSION to its hidden
// window, which then acts as the console events do. A shutdown that was
// called off (WM_ENDSESSION with FALSE) changes nothing, and the program never
// holds the session up itself.
struct EndSessionCase {
  const char* name;
  WPARAM ending;
  LPARAM why;
  bool sessionEnd;
};

class EndSessionMessages : public ::testing::TestWithParam<EndSessionCase> {};

TEST_P(EndSessionMessages, ReachTheSessionEndCallLikeTheConsoleEvents) {
  const EndSessionCase& c = GetParam();
  std::atomic<bool> ended{false};
  const InterruptWatcher watcher([] {}, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ended = true;
  });
  const HWND window = ::FindWindowW(kSessionWindowClass, nullptr);
  ASSERT_NE(window, nullptr) << "no hidden window to hear of the session's end";
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, c.why), TRUE);
  ::SendMessageW(window, WM_ENDSESSION, c.ending, c.why);
  EXPECT_EQ(ended.load(), c.sessionEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, EndSessionMessages,
    ::testing::Values(EndSessionCase{"LogOff", TRUE, ENDSESSION_LOGOFF, true},
                      EndSessionCase{"Shutdown", TRUE, 0, true},
                      EndSessionCase{"CalledOff", FALSE, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The hidden window lives exactly as long as the watcher that has a
// session-end call.
TEST(EndSessionMessages, TheHiddenWindowGoesWithTheWatcher) {
  {
    const InterruptWatcher watcher([] {});
    EXPECT_EQ(::FindWindowW(kSessionWindowClass, nullptr), nullptr) << "a window without a session-end call";
  }
  {
    const InterruptWatcher watcher([] {}, [] {});
    EXPECT_NE(::FindWindowW(kSessionWindowClass, nullptr), nullptr);
  }
  EXPECT_EQ(::FindWindowW(kSessionWindowClass, nullptr), nullptr) << "the window outlived its watcher";
}

}  // namespace
}  // namespace deza::cli
