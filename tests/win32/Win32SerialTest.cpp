// The Windows serial backend on the real API, under wine: a COM port of the
// test's wine prefix is mapped to the Linux deza-sim's pseudo-terminal (an
// ESC), another to a line whose far end hangs up on request (wine-run). What
// every platform's port does is in SerialBackendContract.cpp; this file gives
// it its rig and holds what only Windows has.
#include "link/win32/Win32SerialPort.h"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "link/SerialChannel.h"
#include "link/Text.h"
#include "link/win32/UniqueHandle.h"
#include "tests/link/SerialBackendContract.h"

namespace deza {
namespace {

using Clock = std::chrono::steady_clock;

std::u16string PortFromEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::u16string() : FromUtf8(v);
}

// COM5 is the simulator, started with test::kContractSimVersion (CMakeLists:
// DEZA_WINE_SIM_ARGS). Another program holding it is a handle opened unshared,
// as every COM port program opens it; Windows names no holder.
class ComPortRig final : public test::SerialContractRig {
 public:
  std::string DevicePath() override { return PlatformDevicePath(PortFromEnv("DEZA_TEST_PORT")); }
  std::string MissingPath() override { return PlatformDevicePath(u"COM9"); }
  std::any HoldElsewhere(std::vector<SPortUser>& expected) override {
    expected.clear();
    const std::u16string path = FromUtf8(DevicePath());
    auto handle = std::make_shared<UniqueHandle>(::CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()),
                                                               GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    EXPECT_TRUE(static_cast<bool>(*handle)) << "the other program could not open the port";
    return handle;
  }
  // Windows refuses a second CreateFile of a COM port (the CreateFileFailure
  // cases of cli_win32_test word that refusal); wine's serial devices do not.
  std::string WhySharingIsNotRefused() const override {
    return "wine opens a COM port a second time although it is held unshared; Windows refuses that";
  }
};

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Win32SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_port = PortFromEnv("DEZA_TEST_PORT");
    ASSERT_FALSE(m_port.empty()) << "DEZA_TEST_PORT is not set (run the tests through ctest)";
  }
  std::u16string m_port;
  CSerialChannel m_channel;
};

TEST(Win32PortNames, ComPortsLiveInTheDeviceNamespace) {
  EXPECT_EQ(PlatformDevicePath(u"COM5"), "\\\\.\\COM5");
  EXPECT_EQ(PlatformDevicePath(u"COM12"), "\\\\.\\COM12");
  EXPECT_EQ(std::u16string(kPortNamePrefix), u"COM");
}

TEST_F(Win32SerialTest, PortsThatAreNotThereDoNotOpen) {
  for (const std::u16string name : {u"COM9", u"", u"USB Serial (X5"}) {
    SCOPED_TRACE(ToUtf8(name));
    EXPECT_FALSE(m_channel.OpenPort(name));
    EXPECT_FALSE(m_channel.IsOpen());
    EXPECT_EQ(m_channel.SendCommand(0xD5, 1, 100, {0x26}), ExchangeResult::DezaError);
  }
}

// The bridge unplugged mid-link: the far end of the line hangs up. Under wine
// a pending read then completes with no byte, which must count as a failure,
// long before the read's own limit.
TEST(Win32SerialHangUp, ReadOnAHungUpLineFails) {
  const std::u16string port = PortFromEnv("DEZA_TEST_HANGUP_PORT");
  ASSERT_FALSE(port.empty()) << "DEZA_TEST_HANGUP_PORT is not set (run the tests through ctest)";
  CSerialChannel channel;
  ASSERT_TRUE(channel.OpenPort(port));
  const std::uint8_t hangUp = 'H';
  ASSERT_TRUE(channel.WriteBytes(&hangUp, 1));
  // The read in flight as the line hangs up, and then the ones after it: the
  // driver keeps the port usable, and a later read completes at once, empty.
  for (const char* which : {"in flight", "after the hang-up"}) {
    SCOPED_TRACE(which);
    const auto start = Clock::now();
    std::uint8_t b = 0;
    EXPECT_FALSE(channel.ReadBytes(&b, 1, 30000));
    EXPECT_LT(MsSince(start), 20000) << "the hang-up was not noticed; the read ran out its limit";
  }
  EXPECT_NE(channel.SendCommand(0xD5, 1, 1000, {0x26}), ExchangeResult::Replied);
}

}  // namespace

std::unique_ptr<test::SerialContractRig> test::MakeSerialContractRig() { return std::make_unique<ComPortRig>(); }

}  // namespace deza
