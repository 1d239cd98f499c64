// Port discovery through the real libudev, with umockdev standing in for the
// kernel: a fake CP210x, a USB adapter of another make and an on-board UART.
// Runs under umockdev's preload library (see the CMake registration).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "link/BridgeDiscovery.h"
#include "link/SerialChannel.h"
#include "link/Text.h"
#include "tests/support/FakeBridge.h"

namespace deza {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::FakeBridge;

// Generous: only there so a broken exchange fails instead of hanging.
constexpr int kHangGuardMs = 5000;

class UdevDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::UnderUmockdev()) << "run under umockdev-wrapper";
  }
};

const SSerInfo* FindByFriendlyEnd(const std::vector<SSerInfo>& ports, const std::u16string& end) {
  const auto it = std::find_if(ports.begin(), ports.end(),
                               [&](const SSerInfo& p) { return p.strFriendlyName.ends_with(end); });
  return it == ports.end() ? nullptr : &*it;
}

Bytes ReadFromFd(int fd, std::size_t n) {
  Bytes got;
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kHangGuardMs) <= 0) break;
    std::uint8_t buf[64];
    const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.insert(got.end(), buf, buf + r);
  }
  return got;
}

bool HasPendingInput(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Descriptors on files and directories. Sockets and eventfds are left out:
// umockdev's own worker thread opens those at its own pace, and libudev's
// enumeration uses none.
std::size_t OpenFileCount() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored).is_absolute()) ++count;
  }
  return count;
}

// Bytes both ways between the channel and the far end of the port.
void ExpectBytesBothWays(CSerialChannel& serial, int farEnd) {
  const Bytes out = {0xD5, 0x00, 0x11, 0x13, 0x0A, 0xFF};  // XON/XOFF and LF pass untouched
  ASSERT_TRUE(serial.WriteBytes(out.data(), out.size()));
  EXPECT_EQ(ReadFromFd(farEnd, out.size()), out);

  const Bytes in = {0x26, 0x0D, 0x11, 0x00};
  ASSERT_EQ(::write(farEnd, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  Bytes got(in.size());
  ASSERT_TRUE(serial.ReadBytes(got.data(), got.size(), kHangGuardMs));
  EXPECT_EQ(got, in);
}

TEST_F(UdevDiscovery, ListsEveryHardwarePortWithIdsAndPortName) {
  FakeBridge cp210x;
  FakeBridge otherMake("067b", "2303", "ttyUSB1", "USB-Serial Controller");
  FakeBridge upperCaseSysfs("10C8", "EA61", "ttyUSB2", "Bridge");
  const auto onboard = FakeBridge::OnboardPort("ttyS4");

  std::vector<SSerInfo> ports = {{u"kept", u"kept"}};
  ListSerialPorts(ports);

  ASSERT_EQ(ports.size(), 5u);
  EXPECT_EQ(ports[0].strDevicePath, u"kept");

  const SSerInfo* bridge = FindByFriendlyEnd(ports, u"(ttyUSB0)");
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->strFriendlyName, u"CP2102 USB to UART Bridge Controller (ttyUSB0)");
  EXPECT_NE(bridge->strDevicePath.find(u"vid_10c4&pid_ea60"), std::u16string::npos);
  EXPECT_NE(bridge->strDevicePath.find(FromUtf8(cp210x.SysPath())), std::u16string::npos);
  EXPECT_TRUE(IsBridgePort(*bridge));

  const SSerInfo* other = FindByFriendlyEnd(ports, u"(ttyUSB1)");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->strFriendlyName, u"USB-Serial Controller (ttyUSB1)");
  EXPECT_NE(other->strDevicePath.find(u"vid_067b&pid_2303"), std::u16string::npos);
  EXPECT_FALSE(IsBridgePort(*other));

  // sysfs spelled in capitals still gives the lower-case form.
  const SSerInfo* second = FindByFriendlyEnd(ports, u"(ttyUSB2)");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->strDevicePath.find(u"vid_10c8&pid_ea61"), std::u16string::npos);
  EXPECT_TRUE(IsBridgePort(*second));

  const SSerInfo* uart = FindByFriendlyEnd(ports, u"(ttyS4)");
  ASSERT_NE(uart, nullptr);
  EXPECT_EQ(uart->strFriendlyName, u"Serial port (ttyS4)");
  EXPECT_EQ(uart->strDevicePath, FromUtf8(onboard->SysPath()));
  EXPECT_FALSE(IsBridgePort(*uart));
}

TEST_F(UdevDiscovery, OpensTheBridgeAndNotTheOtherPorts) {
  // Made first, so they come first in sysfs order.
  FakeBridge otherMake("067b", "2303", "ttyUSB1", "USB-Serial Controller");
  const auto onboard = FakeBridge::OnboardPort("ttyS4");
  FakeBridge cp210x;

  std::vector<SSerInfo> ports;
  ListSerialPorts(ports);
  ASSERT_EQ(ports.size(), 3u);

  CSerialChannel serial;
  ASSERT_TRUE(OpenFirstBridge(ports, serial));
  ExpectBytesBothWays(serial, cp210x.MasterFd());
  EXPECT_FALSE(HasPendingInput(otherMake.MasterFd()));
  EXPECT_FALSE(HasPendingInput(onboard->MasterFd()));
}

// The friendly name carries the USB product name, which may hold "tty"
// itself; the port name is still the one in the final parentheses.
TEST_F(UdevDiscovery, ProductNameHoldingTtyStillOpens) {
  FakeBridge cp210x("10c4", "ea60", "ttyUSB0", "USB tty Adapter");
  std::vector<SSerInfo> ports;
  ListSerialPorts(ports);
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].strFriendlyName, u"USB tty Adapter (ttyUSB0)");

  CSerialChannel serial;
  ASSERT_TRUE(OpenFirstBridge(ports, serial));
  EXPECT_EQ(serial.OpenedPath(), "/dev/ttyUSB0");
  ExpectBytesBothWays(serial, cp210x.MasterFd());
}

// A bridge the serial driver did not take shows up on the USB bus only, with
// whatever holds its interface; bridges with a port and other makes do not.
TEST_F(UdevDiscovery, BridgesWithoutPortAreFoundWithTheirDriver) {
  FakeBridge withPort;
  const auto otherMake = FakeBridge::WithoutPort("067b", "2303", "");
  const auto claimed = FakeBridge::WithoutPort("10c4", "ea60", "usbfs");
  const auto unbound = FakeBridge::WithoutPort("10C8", "EA61", "");

  const std::vector<SBridgeWithoutPort> bridges = ListBridgesWithoutPort();
  ASSERT_EQ(bridges.size(), 2u);
  const auto byId = [&](const std::string& id) {
    const auto it = std::find_if(bridges.begin(), bridges.end(),
                                 [&](const SBridgeWithoutPort& b) { return b.usbId == id; });
    return it == bridges.end() ? nullptr : &*it;
  };
  const SBridgeWithoutPort* cp210x = byId("10c4:ea60");
  ASSERT_NE(cp210x, nullptr);
  EXPECT_EQ(cp210x->product, "CP2102 USB to UART Bridge Controller");
  EXPECT_EQ(cp210x->interfaceDrivers, std::vector<std::string>{"usbfs"});
  const SBridgeWithoutPort* second = byId("10c8:ea61");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->interfaceDrivers, std::vector<std::string>{""});
  // Where each is on the bus: the USB device's own name in sysfs.
  for (const SBridgeWithoutPort* bridge : {cp210x, second}) {
    EXPECT_TRUE(std::regex_match(bridge->location, std::regex("1-[0-9]+"))) << bridge->location;
  }
  EXPECT_NE(cp210x->location, second->location);

  // Nothing is listed as a serial port but the one with a tty.
  std::vector<SSerInfo> ports;
  ListSerialPorts(ports);
  EXPECT_EQ(ports.size(), 1u);
}

TEST_F(UdevDiscovery, UnpluggedBridgeIsGoneAndComesBack) {
  FakeBridge cp210x;
  CSerialChannel serial;
  std::vector<SSerInfo> ports;
  ListSerialPorts(ports);
  ASSERT_TRUE(OpenFirstBridge(ports, serial));

  cp210x.Unplug();
  // The open port is hung up, as with a pulled cable: writing fails.
  const std::uint8_t keepAlive = 0xD5;
  EXPECT_FALSE(serial.WriteBytes(&keepAlive, 1));
  serial.ClosePort();

  ports.clear();
  ListSerialPorts(ports);
  EXPECT_TRUE(ports.empty());
  EXPECT_FALSE(OpenFirstBridge(ports, serial));
  EXPECT_FALSE(serial.IsOpen());

  cp210x.Replug();
  ListSerialPorts(ports);
  ASSERT_EQ(ports.size(), 1u);
  ASSERT_TRUE(OpenFirstBridge(ports, serial));
  ExpectBytesBothWays(serial, cp210x.MasterFd());
}

TEST_F(UdevDiscovery, RepeatedListingKeepsNoDescriptors) {
  FakeBridge cp210x;
  std::vector<SSerInfo> ports;
  ListSerialPorts(ports);  // libudev's one-time set-up, if any, happens here
  const std::size_t before = OpenFileCount();
  for (int i = 0; i < 2000; ++i) {
    ports.clear();
    ListSerialPorts(ports);
    ASSERT_EQ(ports.size(), 1u) << "pass " << i;
  }
  EXPECT_EQ(OpenFileCount(), before);
}

// The device simulator may open its own pseudo-terminals in the same process
// as a fake bridge; under the preload library they need their ioctls passed
// through, as the fake bridges have theirs.
TEST_F(UdevDiscovery, PlainPseudoTerminalsStillWork) {
  FakeBridge cp210x;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  char name[128] = {};
  ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
  test::PassIoctlsThrough(name);
  {
    CSerialChannel serial;
    ASSERT_TRUE(serial.OpenPath(name));
    ExpectBytesBothWays(serial, master);
  }
  ::close(master);
}

}  // namespace
}  // namespace deza
