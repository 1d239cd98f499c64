// The serial port contract (see SerialBackendContract.h), through the
// channel that the link uses, on the platform's own backend.
#include "tests/link/SerialBackendContract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/SerialChannel.h"

namespace deza::test {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class SerialBackendContract : public ::testing::Test {
 protected:
  void SetUp() override {
    m_rig = MakeSerialContractRig();
    ASSERT_NE(m_rig, nullptr);
    m_path = m_rig->DevicePath();
    ASSERT_FALSE(m_path.empty());
  }
  // The keep-alive an ESC answers with 0x26.
  ExchangeResult KeepAlive(CSerialChannel& channel) { return channel.SendCommand(0xD5, 1, 1000, {0x26}); }

  std::unique_ptr<SerialContractRig> m_rig;
  std::string m_path;
  CSerialChannel m_channel;
};

TEST_F(SerialBackendContract, ExchangesWithTheDevice) {
  ASSERT_TRUE(m_channel.OpenPath(m_path));
  EXPECT_EQ(m_channel.LastOpenFailure(), std::nullopt);
  EXPECT_EQ(KeepAlive(m_channel), ExchangeResult::Replied);
  ASSERT_EQ(m_channel.SendCommand(0xD7, 8, 1000), ExchangeResult::Replied);
  EXPECT_EQ(Bytes(m_channel.m_rxBuf, m_channel.m_rxBuf + 8), kContractSimVersion);
  // Right length, wrong bytes.
  EXPECT_EQ(m_channel.SendCommand(0xD5, 1, 1000, {0x27}), ExchangeResult::NoReply);
  EXPECT_EQ(m_channel.m_rxBuf[0], 0x26);
}

TEST_F(SerialBackendContract, OpenOnAnOpenChannelFailsAndKeepsThePort) {
  ASSERT_TRUE(m_channel.OpenPath(m_path));
  EXPECT_FALSE(m_channel.OpenPath(m_rig->MissingPath()));
  EXPECT_FALSE(m_channel.OpenPath(m_path));
  EXPECT_TRUE(m_channel.IsOpen());
  EXPECT_EQ(KeepAlive(m_channel), ExchangeResult::Replied);
}

// The cause is kept until an open succeeds, and names the path that failed.
TEST_F(SerialBackendContract, APortThatIsNotThereSaysSo) {
  const std::string missing = m_rig->MissingPath();
  EXPECT_FALSE(m_channel.OpenPath(missing));
  EXPECT_FALSE(m_channel.IsOpen());
  EXPECT_EQ(KeepAlive(m_channel), ExchangeResult::DezaError);
  const std::optional<SOpenFailure> failure = m_channel.LastOpenFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, EOpenFailure::NotThere);
  EXPECT_EQ(failure->devicePath, missing);
  EXPECT_NE(failure->systemError, 0u);

  ASSERT_TRUE(m_channel.OpenPath(m_path));
  EXPECT_EQ(m_channel.LastOpenFailure(), std::nullopt);
}

// Whether or not it locked the port, another program's port is not shared:
// the open fails, and names that program where the system shows it.
TEST_F(SerialBackendContract, APortAnotherProgramHoldsIsNotOpenedAndTheHolderIsNamed) {
  if (const std::string why = m_rig->WhySharingIsNotRefused(); !why.empty()) GTEST_SKIP() << why;
  std::vector<SPortUser> expected;
  {
    const std::any holder = m_rig->HoldElsewhere(expected);
    EXPECT_FALSE(m_channel.OpenPath(m_path));
    EXPECT_FALSE(m_channel.IsOpen());
    const std::optional<SOpenFailure> failure = m_channel.LastOpenFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, EOpenFailure::Held);
    EXPECT_EQ(failure->devicePath, m_path);
    ASSERT_EQ(failure->holders.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(failure->holders[i].pid, expected[i].pid);
      EXPECT_EQ(failure->holders[i].name, expected[i].name);
    }
  }
  EXPECT_TRUE(m_channel.OpenPath(m_path));
  EXPECT_EQ(m_channel.LastOpenFailure(), std::nullopt);
}

TEST_F(SerialBackendContract, SecondOpenerOfTheSamePortIsTurnedAway) {
  if (const std::string why = m_rig->WhySharingIsNotRefused(); !why.empty()) GTEST_SKIP() << why;
  CSerialChannel intruder;
  ASSERT_TRUE(m_channel.OpenPath(m_path));
  EXPECT_FALSE(intruder.OpenPath(m_path));
  EXPECT_FALSE(intruder.IsOpen());
  ASSERT_TRUE(intruder.LastOpenFailure().has_value());
  EXPECT_EQ(intruder.LastOpenFailure()->kind, EOpenFailure::Held);
  EXPECT_EQ(KeepAlive(m_channel), ExchangeResult::Replied);

  m_channel.ClosePort();
  EXPECT_TRUE(intruder.OpenPath(m_path));
  EXPECT_EQ(KeepAlive(intruder), ExchangeResult::Replied);
}

// The line passes every byte value untouched: no XON/XOFF, no NUL stripping,
// no line discipline. The device echoes what it receives; none of these
// bytes is a command it answers.
TEST_F(SerialBackendContract, EveryByteValueComesBackAsSent) {
  const Bytes pattern = {0x00, 0x11, 0x13, 0x03, 0x1A, 0x1C, 0x0D, 0x0A, 0x7F, 0xFF, 0x08, 0x04};
  Bytes sent;
  while (sent.size() < 255) sent.push_back(pattern[sent.size() % pattern.size()]);
  ASSERT_TRUE(m_channel.OpenPath(m_path));
  ASSERT_TRUE(m_channel.Purge());
  ASSERT_TRUE(m_channel.WriteBytes(sent.data(), static_cast<unsigned>(sent.size())));
  Bytes echo(sent.size());
  // 255 bytes take 133 ms on the line.
  ASSERT_TRUE(m_channel.ReadEcho(echo.data(), static_cast<unsigned>(echo.size()), 5000));
  EXPECT_EQ(echo, sent);
}

// A reply that never comes, or comes short, ends when the limit runs out; the
// cancelled read takes nothing from the next exchange.
TEST_F(SerialBackendContract, MissingOrShortRepliesTimeOutAndTheLinkGoesOn) {
  ASSERT_TRUE(m_channel.OpenPath(m_path));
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
    EXPECT_EQ(KeepAlive(m_channel), ExchangeResult::Replied);
  }
}

// The window thread closes the port while the monitor waits for a reply: the
// wait ends at once instead of running out its limit, and the port opens
// again afterwards.
TEST_F(SerialBackendContract, CloseFromAnotherThreadEndsAWaitInFlight) {
  ASSERT_TRUE(m_channel.OpenPath(m_path));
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

  ASSERT_TRUE(m_channel.OpenPath(m_path));
  EXPECT_EQ(KeepAlive(m_channel), ExchangeResult::Replied);
}

// The interrupt also fails every later operation until the next open, so a
// close that comes between two operations is not lost.
TEST_F(SerialBackendContract, InterruptFailsEveryOperationUntilTheNextOpen) {
  const std::unique_ptr<ISerialBackend> backend = MakePlatformSerialBackend();
  ASSERT_TRUE(backend->Open(m_path));
  backend->Interrupt();
  std::uint8_t b = 0xD5;
  EXPECT_FALSE(backend->Purge());
  EXPECT_FALSE(backend->Write(&b, 1, 1000));
  EXPECT_FALSE(backend->Read(&b, 1, 100));
  backend->Close();
  ASSERT_TRUE(backend->Open(m_path));
  EXPECT_TRUE(backend->Purge());
  EXPECT_TRUE(backend->Write(&b, 1, 1000));
  std::uint8_t reply[2] = {};
  EXPECT_TRUE(backend->Read(reply, 2, 1000));  // echo, then the keep-alive's answer
  EXPECT_EQ(reply[1], 0x26);
}

}  // namespace
}  // namespace deza::test
