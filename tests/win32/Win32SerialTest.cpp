// The Windows serial backend on the real API, under wine: a COM port of the
// test's wine prefix is mapped to the Linux deza-sim's pseudo-terminal (an
// ESC), another to a line whose far end hangs up on request (wine-run).
#include "link/win32/Win32SerialPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "link/SerialChannel.h"
#include "link/Text.h"

namespace deza {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The version the simulator is started with (CMakeLists: DEZA_WINE_SIM_ARGS).
const Bytes kSimVersion = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

std::u16string PortFromEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::u16string() : FromUtf8(v);
}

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

TEST_F(Win32SerialTest, ExchangesWithTheDeviceOverTheComPort) {
  ASSERT_TRUE(m_channel.OpenPort(m_port));
  EXPECT_EQ(m_channel.SendCommand(0xD5, 1, 1000, {0x26}), ExchangeResult::Replied);
  ASSERT_EQ(m_channel.SendCommand(0xD7, 8, 1000), ExchangeResult::Replied);
  EXPECT_EQ(Bytes(m_channel.m_rxBuf, m_channel.m_rxBuf + 8), kSimVersion);
  // Right length, wrong bytes.
  EXPECT_EQ(m_channel.SendCommand(0xD5, 1, 1000, {0x27}), ExchangeResult::NoReply);
  EXPECT_EQ(m_channel.m_rxBuf[0], 0x26);
}

TEST_F(Win32SerialTest, OpenOnAnOpenChannelFailsAndKeepsThePort) {
  ASSERT_TRUE(m_channel.OpenPort(m_port));
  EXPECT_FALSE(m_channel.OpenPort(m_port));
  EXPECT_EQ(m_channel.SendCommand(0xD5, 1, 1000, {0x26}), ExchangeResult::Replied);
}

TEST_F(Win32SerialTest, PortsThatAreNotThereDoNotOpen) {
  for (const std::u16string name : {u"COM9", u"", u"USB Serial (X5"}) {
    SCOPED_TRACE(ToUtf8(name));
    EXPECT_FALSE(m_channel.OpenPort(name));
    EXPECT_FALSE(m_channel.IsOpen());
    EXPECT_EQ(m_channel.SendCommand(0xD5, 1, 100, {0x26}), ExchangeResult::DezaError);
  }
}

// The line passes every byte value untouched: no XON/XOFF, no NUL stripping,
// no line discipline. The device echoes what it receives; none of these
// bytes is a command it answers.
TEST_F(Win32SerialTest, EveryByteValueComesBackAsSent) {
  const Bytes pattern = {0x00, 0x11, 0x13, 0x03, 0x1A, 0x1C, 0x0D, 0x0A, 0x7F, 0xFF, 0x08, 0x04};
  Bytes sent;
  while (sent.size() < 255) sent.push_back(pattern[sent.size() % pattern.size()]);
  ASSERT_TRUE(m_channel.OpenPort(m_port));
  ASSERT_TRUE(m_channel.Purge());
  ASSERT_TRUE(m_channel.WriteBytes(sent.data(), static_cast<unsigned>(sent.size())));
  Bytes echo(sent.size());
  // 255 bytes take 133 ms on the line.
  ASSERT_TRUE(m_channel.ReadEcho(echo.data(), static_cast<unsigned>(echo.size()), 5000));
  EXPECT_EQ(echo, sent);
}

// A reply that never comes, or comes short, ends when the limit runs out; the
// cancelled read takes nothing from the next exchange.
TEST_F(Win32SerialTest, MissingOrShortRepliesTimeOutAndTheLinkGoesOn) {
  ASSERT_TRUE(m_channel.OpenPort(m_port));
  struct Case {
    const char* what;
    std::uint8_t command;
    unsigned n;
  } const cases[] = {
      {"no reply at all", 0x00, 1},
      {"one byte of two", 0xD5, 2},
      {"eight bytes of nine", 0xD7, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = Clock::now();
    EXPECT_EQ(m_channel.SendCommand(c.command, c.n, 400), ExchangeResult::NoReply);
    // The limit is waited out, not cut short (wide margin below 400 ms).
    EXPECT_GE(MsSince(start), 300);
    EXPECT_EQ(m_channel.SendCommand(0xD5, 1, 1000, {0x26}), ExchangeResult::Replied);
  }
}

// The window thread closes the port while the monitor waits for a reply: the
// wait ends at once instead of running out its limit, and the port opens
// again afterwards.
TEST_F(Win32SerialTest, CloseFromAnotherThreadEndsAWaitInFlight) {
  ASSERT_TRUE(m_channel.OpenPort(m_port));
  ASSERT_TRUE(m_channel.Purge());
  const auto start = Clock::now();
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t b = 0;
    return m_channel.ReadBytes(&b, 1, 60000);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  m_channel.ClosePort();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the read still waits after the port was closed";
  EXPECT_FALSE(reader.get());
  EXPECT_LT(MsSince(start), 30000);
  EXPECT_FALSE(m_channel.IsOpen());

  ASSERT_TRUE(m_channel.OpenPort(m_port));
  EXPECT_EQ(m_channel.SendCommand(0xD5, 1, 1000, {0x26}), ExchangeResult::Replied);
}

// The interrupt also fails every later operation until the next open, so a
// close that comes between two operations is not lost.
TEST(Win32SerialBackend, InterruptFailsEveryOperationUntilTheNextOpen) {
  const std::u16string port = PortFromEnv("DEZA_TEST_PORT");
  ASSERT_FALSE(port.empty());
  Win32SerialPort backend;
  ASSERT_TRUE(backend.Open(PlatformDevicePath(port)));
  backend.Interrupt();
  std::uint8_t b = 0xD5;
  EXPECT_FALSE(backend.Purge());
  EXPECT_FALSE(backend.Write(&b, 1, 1000));
  EXPECT_FALSE(backend.Read(&b, 1, 100));
  backend.Close();
  ASSERT_TRUE(backend.Open(PlatformDevicePath(port)));
  EXPECT_TRUE(backend.Purge());
  EXPECT_TRUE(backend.Write(&b, 1, 1000));
  std::uint8_t reply[2] = {};
  EXPECT_TRUE(backend.Read(reply, 2, 1000));  // echo, then the keep-alive's answer
  EXPECT_EQ(reply[1], 0x26);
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
}  // namespace deza
