// The SetupAPI port listing against scripted answers (wine lists no COM port
// interfaces), and the bridge choice on what it lists.
#include "link/win32/SetupApiPortList.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/BridgeDiscovery.h"
#include "link/SerialChannel.h"
#include "link/Text.h"
#include "link/AppPaths.h"
#include "tests/support/FakeSerialBackend.h"

namespace deza {
namespace {

// One interface as the scripted SetupAPI reports it.
struct FakeInterface {
  // The interface path that the detail call copies into DevicePath, with its terminating null.
  std::u16string path;
  std::optional<std::u16string> friendlyName;  // none: the property cannot be read
  // true: the detail call fails with ERROR_NOT_FOUND only after every argument and size check has
  // passed, so the caller's sizing is still checked and the failure never counts as misuse.
  bool detailFails = false;
  DWORD enumError = 0;  // not 0: enumerating this index fails with this error
};

// Answers as SetupAPI does, and checks what the caller hands it the way the
// real one would: a wrong size field fails the call.
class ScriptedSetupApi final : public ISetupApi {
 public:
  // noSet makes GetClassDevs fail, standing for a system that hands out no device set at all.
  explicit ScriptedSetupApi(std::vector<FakeInterface> interfaces, bool noSet = false)
      : m_interfaces(std::move(interfaces)), m_noSet(noSet) {}

  // The count goes up before the checks, so a refused open still counts; every case expects
  // exactly one open per listing.
  HDEVINFO GetClassDevs(const GUID* interfaceClass, DWORD flags) override {
    ++setsOpened;
    // {86E0D1E0-8089-11D0-9CE4-08003E301F73}, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE
    const GUID comPorts = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
    // Anything but the COM port interface class with exactly those two flags is misuse and gets no
    // set.
    if (interfaceClass == nullptr || std::memcmp(interfaceClass, &comPorts, sizeof comPorts) != 0 || flags != 0x12) {
      Misuse();
      return INVALID_HANDLE_VALUE;
    }
    // No set is handed out here, so the caller has nothing to destroy; the noSet case expects zero
    // releases.
    if (m_noSet) {
      Fail(ERROR_INVALID_DATA);
      return INVALID_HANDLE_VALUE;
    }
    return kSet;
  }

  // Reserved gets index + 1 so the detail call can find the interface again, while 0 marks data
  // that no enumeration filled.
  BOOL EnumDeviceInterfaces(HDEVINFO set, const GUID*, DWORD index, SP_DEVICE_INTERFACE_DATA* data) override {
    ++enumCalls;
    if (set != kSet || data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Misuse();
    // Past the scripted list, ERROR_NO_MORE_ITEMS ends the enumeration; an enumError fails only
    // that one index, and the listing is expected to go on past it.
    if (index >= m_interfaces.size()) return Fail(ERROR_NO_MORE_ITEMS);
    if (m_interfaces[index].enumError != 0) return Fail(m_interfaces[index].enumError);
    data->Reserved = index + 1;
    return TRUE;
  }

  // Follows the two-call pattern. With no buffer it reports the needed size and
  // ERROR_INSUFFICIENT_BUFFER; the second call needs cbSize 8, a large enough detailSize and, if
  // given, a correctly sized SP_DEVINFO_DATA.
  BOOL GetDeviceInterfaceDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                DWORD* requiredSize, SP_DEVINFO_DATA* device) override {
    if (set != kSet || data == nullptr || data->Reserved == 0) return Misuse();
    const std::size_t index = data->Reserved - 1;
    const FakeInterface& f = m_interfaces[index];
    // The fixed part up to DevicePath plus the path in UTF-16 with its null: a 10-character path
    // needs 4 + 11 * 2 = 26 bytes.
    const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                            (f.path.size() + 1) * sizeof(WCHAR));
    if (requiredSize != nullptr) *requiredSize = needed;
    if (detail == nullptr) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // The fixed part of the structure on x64 is 8 bytes (6 is the 32-bit size).
    if (detail->cbSize != 8) {
      // A wrong size field is counted as misuse, but it fails with ERROR_INVALID_USER_BUFFER
      // rather than ERROR_INVALID_PARAMETER.
      ++misuse;
      return Fail(ERROR_INVALID_USER_BUFFER);
    }
    // Checked after cbSize, so even a buffer sized from the first call is refused while its size
    // field is wrong.
    if (detailSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (device != nullptr && device->cbSize != sizeof(SP_DEVINFO_DATA)) return Misuse();
    if (f.detailFails) return Fail(ERROR_NOT_FOUND);
    std::memcpy(detail->DevicePath, f.path.c_str(), (f.path.size() + 1) * sizeof(WCHAR));
    // DevInst carries index + 1, so the friendly name can only be read through a device record
    // that a successful detail call filled.
    if (device != nullptr) device->DevInst = static_cast<DWORD>(index + 1);
    return TRUE;
  }

  BOOL GetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD* type,
                                 BYTE* buffer, DWORD bufferSize, DWORD* requiredSize) override {
    // DevInst 0 means the record never went through a successful detail call.
    if (set != kSet || device == nullptr || device->DevInst == 0 || property != 12 /* SPDRP_FRIENDLYNAME */) {
      return Misuse();
    }
    const FakeInterface& f = m_interfaces[device->DevInst - 1];
    // An unreadable name fails with ERROR_INVALID_DATA; the cases expect the listing to leave such
    // an interface out.
    if (!f.friendlyName) return Fail(ERROR_INVALID_DATA);
    // Bytes of the UTF-16 name with its null: "x" needs 4, and an empty name still needs 2.
    const DWORD needed = static_cast<DWORD>((f.friendlyName->size() + 1) * sizeof(WCHAR));
    if (requiredSize != nullptr) *requiredSize = needed;
    if (type != nullptr) *type = REG_SZ;
    // The size and type are reported before this check, so a first call with no buffer tells the
    // caller how much to allocate.
    if (buffer == nullptr || bufferSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, f.friendlyName->c_str(), needed);
    return TRUE;
  }

  // Only the one set this fake hands out can be released; the parameterised test expects one
  // release for each set opened.
  BOOL DestroyDeviceInfoList(HDEVINFO set) override {
    if (set != kSet) return Misuse();
    ++setsDestroyed;
    return TRUE;
  }

  // Fail sets this, but success never clears it, so it only means something right after a FALSE
  // return.
  DWORD LastError() override { return m_lastError; }

  int setsOpened = 0;
  int setsDestroyed = 0;
  int enumCalls = 0;
  // Calls with a wrong handle, a null pointer, a wrong size field or an unfilled record; every
  // test expects none.
  int misuse = 0;

 private:
  // A fixed fake handle value, so any other handle passed back is caught as misuse.
  inline static const HDEVINFO kSet = reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(0x5e7));
  BOOL Fail(DWORD error) {
    m_lastError = error;
    return FALSE;
  }
  BOOL Misuse() {
    ++misuse;
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::vector<FakeInterface> m_interfaces;
  bool m_noSet;
  DWORD m_lastError = 0;
};

// Bridge paths with lowercase vid_/pid_ identifiers; the upper-case case shows that the same
// identifiers in capitals are not taken for a bridge.
const std::u16string kCp210xPath = u"\\\\?\\usb#vid_10c4&pid_ea60#0001#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
const std::u16string kSecondBridgePath = u"\\\\?\\usb#vid_10c8&pid_ea61#7&1a2b#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
// A plain serial port interface that OpenFirstBridge never tries, even when it would open.
const std::u16string kOtherPath = u"\\\\?\\acpi#pnp0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";

struct ListCase {
  const char* what;
  std::vector<FakeInterface> interfaces;
  bool noSet;
  std::vector<SSerInfo> listed;         // after the one record the list held before
  std::set<std::string> openable;       // device paths the backend opens
  std::vector<std::string> openTried;   // in order
  // Whether OpenFirstBridge reports success and leaves the channel open.
  bool connected;
};

// Lets gtest name each case by its description in failure messages.
std::ostream& operator<<(std::ostream& os, const ListCase& c) { return os << c.what; }

class SetupApiListing : public ::testing::TestWithParam<ListCase> {};

// Lists through the scripted API onto a list that already holds one record, then hands only the
// new records to OpenFirstBridge over a fake backend, so the listing and the bridge choice are
// checked one after the other.
TEST_P(SetupApiListing, ListsWhatCanBeReadAndOpensTheFirstBridgeThatOpens) {
  const ListCase& c = GetParam();
  ScriptedSetupApi api(c.interfaces, c.noSet);
  // A record placed beforehand shows that the listing appends rather than clears.
  const SSerInfo earlier{u"earlier", u"Earlier (COM1)"};
  std::vector<SSerInfo> ports{earlier};
  ListSerialPorts(ports, api);

  ASSERT_EQ(ports.size(), c.listed.size() + 1);
  EXPECT_EQ(ports[0].strDevicePath, earlier.strDevicePath) << "the list is appended to, not replaced";
  for (std::size_t i = 0; i < c.listed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ToUtf8(ports[i + 1].strDevicePath), ToUtf8(c.listed[i].strDevicePath));
    EXPECT_EQ(ToUtf8(ports[i + 1].strFriendlyName), ToUtf8(c.listed[i].strFriendlyName));
  }
  EXPECT_EQ(api.misuse, 0) << "a call was made with wrong arguments or size fields";
  EXPECT_EQ(api.setsOpened, 1);
  EXPECT_EQ(api.setsDestroyed, c.noSet ? 0 : 1) << "the device set must be released after every listing";

  test::FakePortLog log;
  // The fake backend opens only the paths in openable and logs every attempt in order into
  // log.opened.
  CSerialChannel serial(
      std::make_unique<test::FakeSerialBackend>(log, test::FakeSerialBackend::OpensOnly(c.openable)));
  const std::vector<std::string>& opened = log.opened;
  // The earlier record is left out, so its path can never appear among the open attempts.
  const std::vector<SSerInfo> listed(ports.begin() + 1, ports.end());
  EXPECT_EQ(OpenFirstBridge(listed, serial), c.connected);
  EXPECT_EQ(opened, c.openTried);
  EXPECT_EQ(serial.IsOpen(), c.connected);
}

// The expected open paths follow from the friendly names: "(COM5)" gives \\.\COM5, and the rows
// without "(COM" and with an empty name pin down what other names give.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupApiListing,
    ::testing::Values(
        ListCase{"a present bridge",
                 {{kOtherPath, u"Communications Port (COM1)"},
                  {kCp210xPath, u"Silicon Labs CP210x USB to UART Bridge (COM5)"}},
                 false,
                 {{kOtherPath, u"Communications Port (COM1)"},
                  {kCp210xPath, u"Silicon Labs CP210x USB to UART Bridge (COM5)"}},
                 {"\\\\.\\COM1", "\\\\.\\COM5"},
                 {"\\\\.\\COM5"},
                 true},
        ListCase{"two bridges, the first held by another program",
                 {{kCp210xPath, u"Silicon Labs CP210x USB to UART Bridge (COM12)"},
                  {kSecondBridgePath, u"USB Serial Port (COM7)"}},
                 false,
                 {{kCp210xPath, u"Silicon Labs CP210x USB to UART Bridge (COM12)"},
                  {kSecondBridgePath, u"USB Serial Port (COM7)"}},
                 {"\\\\.\\COM7"},
                 {"\\\\.\\COM12", "\\\\.\\COM7"},
                 true},
        ListCase{"a friendly name without COM",
                 {{kCp210xPath, u"CP210x Bridge (ttyUSB0)"}},
                 false,
                 {{kCp210xPath, u"CP210x Bridge (ttyUSB0)"}},
                 {"\\\\.\\COM5"},
                 {"\\\\.\\CP210x Bridge (ttyUSB0"},
                 false},
        ListCase{"a failed detail read leaves that interface out",
                 {{kSecondBridgePath, u"Broken (COM3)", /*detailFails=*/true},
                  {kCp210xPath, u"Silicon Labs CP210x USB to UART Bridge (COM5)"}},
                 false,
                 {{kCp210xPath, u"Silicon Labs CP210x USB to UART Bridge (COM5)"}},
                 {"\\\\.\\COM3", "\\\\.\\COM5"},
                 {"\\\\.\\COM5"},
                 true},
        ListCase{"an unreadable friendly name leaves that interface out",
                 {{kCp210xPath, std::nullopt}, {kSecondBridgePath, u"USB Serial Port (COM8)"}},
                 false,
                 {{kSecondBridgePath, u"USB Serial Port (COM8)"}},
                 {"\\\\.\\COM8"},
                 {"\\\\.\\COM8"},
                 true},
        ListCase{"an empty friendly name is listed as empty",
                 {{kCp210xPath, u""}},
                 false,
                 {{kCp210xPath, u""}},
                 {},
                 {"\\\\.\\"},
                 false},
        ListCase{"an interface that fails to enumerate is skipped, not the end",
                 {{kOtherPath, u"x", false, ERROR_INVALID_DATA},
                  {kCp210xPath, u"Silicon Labs CP210x USB to UART Bridge (COM5)"}},
                 false,
                 {{kCp210xPath, u"Silicon Labs CP210x USB to UART Bridge (COM5)"}},
                 {"\\\\.\\COM5"},
                 {"\\\\.\\COM5"},
                 true},
        ListCase{"identifiers in upper case are no bridge",
                 {{u"\\\\?\\USB#VID_10C4&PID_EA60#0001#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", u"Bridge (COM5)"}},
                 false,
                 {{u"\\\\?\\USB#VID_10C4&PID_EA60#0001#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", u"Bridge (COM5)"}},
                 {"\\\\.\\COM5"},
                 {},
                 false},
        ListCase{"an empty list", {}, false, {}, {"\\\\.\\COM5"}, {}, false},
        ListCase{"no device set at all", {}, true, {}, {"\\\\.\\COM5"}, {}, false}));

// A SetupAPI that fails every index with some other error than "no more
// items" must not keep the monitor's pass in the listing for ever.
TEST(SetupApiListingEnds, WhenEveryIndexFails) {
  // 100000 indices that all fail with something other than ERROR_NO_MORE_ITEMS; only an
  // enumeration that gives up early ends in reasonable time.
  std::vector<FakeInterface> failing(100000, FakeInterface{kCp210xPath, u"(COM5)", false, ERROR_INVALID_DATA});
  ScriptedSetupApi api(failing);
  std::vector<SSerInfo> ports;
  ListSerialPorts(ports, api);
  EXPECT_TRUE(ports.empty());
  // The exact cut-off is left to the listing; all that is required is fewer calls than indices,
  // with the set still released once.
  EXPECT_LT(api.enumCalls, 100000);
  EXPECT_EQ(api.setsDestroyed, 1);
}

// The real SetupAPI (wine lists nothing, Windows the present ports): whatever
// it finds is appended after what the list held, with a device path each.
TEST(SystemSetupApi, AppendsReadableRecords) {
  // Runs against the system's own SetupAPI, so what gets listed depends on the machine; only the
  // append and nonempty paths are checked.
  std::vector<SSerInfo> ports{{u"earlier", u"Earlier (COM1)"}};
  ListSerialPorts(ports);
  ASSERT_GE(ports.size(), 1u);
  EXPECT_EQ(ports[0].strDevicePath, u"earlier");
  for (std::size_t i = 1; i < ports.size(); ++i) EXPECT_FALSE(ports[i].strDevicePath.empty());
}

TEST(ExecutablePath, IsTheFullWindowsPathOfThisProgram) {
  const std::u16string path = ExecutablePath();
  ASSERT_GE(path.size(), 3u);
  // A drive letter, and the folder cut at the last backslash.
  EXPECT_EQ(path.substr(1, 2), u":\\") << ToUtf8(path);
  // The last backslash separates the folder from the program's file name.
  const auto slash = path.rfind(u'\\');
  ASSERT_NE(slash, std::u16string::npos);
  // The name the test program is built under.
  EXPECT_EQ(ToUtf8(path.substr(slash + 1)), "win32_platform_test.exe");
}

}  // namespace
}  // namespace deza
