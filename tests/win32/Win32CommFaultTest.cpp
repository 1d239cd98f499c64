// The Windows serial port against a COM port driver that fails the way a real
// one does when the bridge is pulled mid-link, scripted call by call (wine's
// serial devices never fail like that). Whatever fails and however, the
// channel reports a failure, and its port handle is closed exactly once and
// never used after that.
#include "link/win32/Win32SerialPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "link/SerialChannel.h"
#include "link/win32/CommApi.h"

namespace deza {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

enum class Call { CreateFile, GetState, SetState, SetTimeouts, Purge, Read, Write };

// How a transfer the script fails ends.
enum class Ending {
  AtOnce,     // the call itself fails with the error
  Pending,    // the call is pending, and its event comes with the error
  NoBytes,    // it completes, having moved nothing
  NeverEnds,  // it stays pending, and the cancel does not end it either
};

// The call that fails: the nth of its kind (from 1), and every later one.
struct Fault {
  Call call = Call::CreateFile;
  int nth = 0;  // 0: nothing fails
  DWORD error = 0;
  Ending ending = Ending::AtOnce;
  DWORD readBackBaud = CBR_19200;  // the baud rate the driver reads back after setting it
};

// A sound driver with an ESC on the line (each byte written comes back,
// followed by 0x26), until the scripted fault.
class ScriptedDriver final : public ICommApi {
 public:
  explicit ScriptedDriver(Fault fault) : m_fault(fault) {}

  HANDLE OpenPort(const wchar_t*) override {
    if (Fails(Call::CreateFile)) return Fail<HANDLE>(m_fault.error, INVALID_HANDLE_VALUE);
    ++opens;
    m_open = true;
    return kPort;
  }
  BOOL ClosePort(HANDLE port) override {
    if (port != kPort || !m_open) ++misuses;
    ++closes;
    m_open = false;
    return TRUE;
  }
  BOOL GetState(HANDLE port, DCB* dcb) override {
    if (!Usable(port) || Fails(Call::GetState)) return Fail<BOOL>(m_fault.error, FALSE);
    *dcb = m_dcb;
    if (m_set) dcb->BaudRate = m_fault.readBackBaud;
    return TRUE;
  }
  BOOL SetState(HANDLE port, DCB* dcb) override {
    if (!Usable(port) || Fails(Call::SetState)) return Fail<BOOL>(m_fault.error, FALSE);
    m_dcb = *dcb;
    m_set = true;
    return TRUE;
  }
  BOOL SetTimeouts(HANDLE port, COMMTIMEOUTS*) override {
    if (!Usable(port) || Fails(Call::SetTimeouts)) return Fail<BOOL>(m_fault.error, FALSE);
    return TRUE;
  }
  BOOL Purge(HANDLE port, DWORD) override {
    if (!Usable(port) || Fails(Call::Purge)) return Fail<BOOL>(m_fault.error, FALSE);
    m_rx.clear();
    return TRUE;
  }
  BOOL Read(HANDLE port, void* buf, DWORD count, OVERLAPPED* ov) override {
    if (!Usable(port)) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (Fails(Call::Read)) return Faulted(buf, count, ov);
    if (m_rx.size() < count) return Park(buf, count, ov);
    auto* out = static_cast<std::uint8_t*>(buf);
    for (DWORD i = 0; i < count; ++i, m_rx.pop_front()) out[i] = m_rx.front();
    return Complete(ov, 0, count);
  }
  BOOL Write(HANDLE port, const void* buf, DWORD count, OVERLAPPED* ov) override {
    if (!Usable(port)) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (Fails(Call::Write)) return Faulted(const_cast<void*>(buf), count, ov);
    const auto* in = static_cast<const std::uint8_t*>(buf);
    m_rx.insert(m_rx.end(), in, in + count);
    m_rx.push_back(0x26);
    return Complete(ov, 0, count);
  }
  BOOL Result(HANDLE port, OVERLAPPED* ov, DWORD* moved) override {
    if (!Usable(port)) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    const auto it = m_results.find(ov);
    if (it == m_results.end()) return Fail<BOOL>(ERROR_IO_INCOMPLETE, FALSE);
    *moved = it->second.moved;
    return it->second.error == 0 ? TRUE : Fail<BOOL>(it->second.error, FALSE);
  }
  // Ends a parked read as cancelled, as a sound driver does; a wedged one
  // ignores the cancel.
  BOOL Cancel(HANDLE port) override {
    if (!Usable(port)) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (m_parked && !m_wedged) End(ERROR_OPERATION_ABORTED, 0);
    return TRUE;
  }

  bool Parked() const { return m_parked.load(); }
  // The wedged driver ends the operation after all, long after the cancel,
  // writing into the buffer it was given. Its event must still be the
  // operation's: false if it was closed under the driver.
  bool EndLate(std::uint8_t fill) {
    for (DWORD i = 0; i < m_parkedCount; ++i) m_parkedBuf[i] = fill;
    const bool eventAlive = ::WaitForSingleObject(m_parkedEvent, 0) != WAIT_FAILED;
    End(0, m_parkedCount);
    return eventAlive;
  }
  HANDLE ParkedEvent() const { return m_parkedEvent; }

  int opens = 0;
  int closes = 0;
  int misuses = 0;  // calls on a handle that is closed or not ours
  int calls = 0;    // calls on a port handle, but for the close

 private:
  struct Outcome {
    DWORD error = 0;
    DWORD moved = 0;
  };
  static inline const HANDLE kPort = reinterpret_cast<HANDLE>(0x5E10);

  template <typename T>
  static T Fail(DWORD error, T value) {
    ::SetLastError(error);
    return value;
  }
  bool Usable(HANDLE port) {
    ++calls;
    if (port == kPort && m_open) return true;
    ++misuses;
    return false;
  }
  bool Fails(Call call) { return m_fault.nth > 0 && call == m_fault.call && ++m_seen[call] >= m_fault.nth; }
  BOOL Complete(OVERLAPPED* ov, DWORD error, DWORD moved) {
    m_results[ov] = {error, moved};
    ::SetEvent(ov->hEvent);
    return error == 0 ? TRUE : Fail<BOOL>(error, FALSE);
  }
  BOOL Faulted(void* buf, DWORD count, OVERLAPPED* ov) {
    switch (m_fault.ending) {
      case Ending::AtOnce:
        return Fail<BOOL>(m_fault.error, FALSE);
      case Ending::Pending:
        m_results[ov] = {m_fault.error, 0};
        ::SetEvent(ov->hEvent);
        return Fail<BOOL>(ERROR_IO_PENDING, FALSE);
      case Ending::NoBytes:
        return Complete(ov, 0, 0);
      case Ending::NeverEnds:
        m_wedged = true;
        return Park(buf, count, ov);
    }
    return FALSE;
  }
  BOOL Park(void* buf, DWORD count, OVERLAPPED* ov) {
    m_parkedBuf = static_cast<std::uint8_t*>(buf);
    m_parkedCount = count;
    m_parkedOv = ov;
    m_parkedEvent = ov->hEvent;
    m_parked = true;
    return Fail<BOOL>(ERROR_IO_PENDING, FALSE);
  }
  void End(DWORD error, DWORD moved) {
    m_parked = false;
    m_results[m_parkedOv] = {error, moved};
    ::SetEvent(m_parkedEvent);
  }

  Fault m_fault;
  std::map<Call, int> m_seen;
  bool m_open = false;
  bool m_set = false;
  DCB m_dcb{};
  std::deque<std::uint8_t> m_rx;
  std::map<OVERLAPPED*, Outcome> m_results;
  std::atomic<bool> m_parked{false};
  bool m_wedged = false;
  std::uint8_t* m_parkedBuf = nullptr;
  DWORD m_parkedCount = 0;
  OVERLAPPED* m_parkedOv = nullptr;
  HANDLE m_parkedEvent = nullptr;
};

const std::string kCom5 = "\\\\.\\COM5";

// What the window and the monitor see of a pulled bridge (and, in the first
// row, of one that is plugged in). A row with
// `openFails` fails the open; the others open and fail the exchange
// (0xD5, one reply byte 0x26 within 200 ms).
struct FaultCase {
  const char* name;
  Fault fault;
  std::optional<EOpenFailure> openFails = std::nullopt;
  ExchangeResult exchange = ExchangeResult::DezaError;
  int closes = 1;
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

class SurpriseRemovalTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SurpriseRemovalTest, EndsAsScriptedWithThePortClosedOnce) {
  const FaultCase& c = GetParam();
  ScriptedDriver driver(c.fault);
  CSerialChannel channel(std::make_unique<Win32SerialPort>(driver));

  const bool opened = channel.OpenPath(kCom5);
  EXPECT_EQ(opened, !c.openFails.has_value());
  if (c.openFails) {
    ASSERT_TRUE(channel.LastOpenFailure().has_value());
    EXPECT_EQ(channel.LastOpenFailure()->kind, *c.openFails);
    EXPECT_EQ(channel.LastOpenFailure()->systemError, c.fault.error);
  } else {
    const auto start = Clock::now();
    EXPECT_EQ(channel.SendCommand(0xD5, 1, 200, {0x26}), c.exchange);
    // 500 ms for the echo, the bounded wait for a cancel that never ends.
    EXPECT_LT(MsSince(start), 500 + kCancelWaitMs + 1500);
    // The monitor's way with a failed exchange.
    channel.ClosePort();
  }
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(channel.SendCommand(0xD5, 1, 200, {0x26}), ExchangeResult::DezaError);
  EXPECT_EQ(driver.closes, c.closes);
  EXPECT_EQ(driver.misuses, 0);
  if (driver.Parked()) driver.EndLate(0);  // the wedged driver lets go at last
}

constexpr DWORD kBaud9600 = CBR_9600;

INSTANTIATE_TEST_SUITE_P(
    Cases, SurpriseRemovalTest,
    ::testing::Values(
        // The driver as it is with the bridge plugged in: what fails in the
        // other rows is the fault.
        FaultCase{"SoundDriver", {}, std::nullopt, ExchangeResult::Replied},
        // The port name is still listed, the device behind it is gone or
        // still being torn down.
        FaultCase{"OpenAccessDenied", {Call::CreateFile, 1, ERROR_ACCESS_DENIED}, EOpenFailure::Held, {}, 0},
        FaultCase{"OpenFileNotFound", {Call::CreateFile, 1, ERROR_FILE_NOT_FOUND}, EOpenFailure::NotThere, {}, 0},
        // Pulled between the open and the line settings: not there, which
        // is not the same as a device that is no serial port.
        FaultCase{"GetStateDeviceRemoved", {Call::GetState, 1, ERROR_DEVICE_REMOVED}, EOpenFailure::NotThere},
        FaultCase{"GetStateGenFailure", {Call::GetState, 1, ERROR_GEN_FAILURE}, EOpenFailure::NotThere},
        FaultCase{"GetStateNoSerialPort", {Call::GetState, 1, ERROR_INVALID_FUNCTION}, EOpenFailure::NotSerialPort},
        FaultCase{"SetTimeoutsBadCommand", {Call::SetTimeouts, 1, ERROR_BAD_COMMAND}, EOpenFailure::NotThere},
        FaultCase{"SetStateAccessDenied", {Call::SetState, 1, ERROR_ACCESS_DENIED}, EOpenFailure::NotThere},
        FaultCase{"SetStateRefused", {Call::SetState, 1, ERROR_INVALID_PARAMETER}, EOpenFailure::SettingsRefused},
        FaultCase{"ReadBackAnotherBaudRate", {Call::GetState, 0, 0, Ending::AtOnce, kBaud9600},
                  EOpenFailure::SettingsRefused},
        // Pulled while the link runs. The purge at the open is not looked
        // at; the exchange's own purge fails.
        FaultCase{"PurgeAccessDenied", {Call::Purge, 1, ERROR_ACCESS_DENIED}},
        FaultCase{"PurgeBadCommand", {Call::Purge, 3, ERROR_BAD_COMMAND}},
        FaultCase{"WriteDeviceRemoved", {Call::Write, 1, ERROR_DEVICE_REMOVED}},
        FaultCase{"WritePendingAborted", {Call::Write, 1, ERROR_OPERATION_ABORTED, Ending::Pending}},
        FaultCase{"EchoReadAccessDenied", {Call::Read, 1, ERROR_ACCESS_DENIED}},
        FaultCase{"EchoReadPendingAborted", {Call::Read, 1, ERROR_OPERATION_ABORTED, Ending::Pending}},
        FaultCase{"EchoReadNoBytes", {Call::Read, 1, 0, Ending::NoBytes}},
        FaultCase{"EchoReadNeverEnds", {Call::Read, 1, 0, Ending::NeverEnds}},
        FaultCase{"ReplyReadGenFailure", {Call::Read, 2, ERROR_GEN_FAILURE, Ending::Pending},
                  std::nullopt, ExchangeResult::NoReply},
        FaultCase{"ReplyReadNeverEnds", {Call::Read, 2, 0, Ending::NeverEnds}, std::nullopt,
                  ExchangeResult::NoReply}),
    [](const auto& info) { return std::string(info.param.name); });

// The window thread closes the port while the monitor's read hangs in a
// driver that ignores the cancel: the close waits only a bounded time, and
// the read's buffer and event stay the driver's until it lets go of them.
TEST(BoundedCancel, CloseDuringAReadThatNeverEndsReturnsAndKeepsTheBufferForTheDriver) {
  ScriptedDriver driver({Call::Read, 1, 0, Ending::NeverEnds});
  CSerialChannel channel(std::make_unique<Win32SerialPort>(driver));
  ASSERT_TRUE(channel.OpenPath(kCom5));

  std::uint8_t mine[4] = {};
  auto read = std::async(std::launch::async, [&] { return channel.ReadBytes(mine, 4, 30000); });
  for (int i = 0; i < 500 && !driver.Parked(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(driver.Parked());

  auto close = std::async(std::launch::async, [&] { channel.ClosePort(); });
  const bool closedInTime = close.wait_for(std::chrono::milliseconds(kCancelWaitMs + 3000)) ==
                            std::future_status::ready;
  EXPECT_TRUE(closedInTime) << "the close waited for the cancelled read without a bound";
  // Only now, long after, does the driver write into the read's buffer.
  const HANDLE event = driver.ParkedEvent();
  EXPECT_TRUE(driver.EndLate(0xEE)) << "the read's event was closed while the driver still held it";
  close.get();
  EXPECT_FALSE(read.get());
  EXPECT_EQ(mine[0], 0) << "the driver wrote into the caller's buffer after the read had returned";
  EXPECT_EQ(driver.closes, 1);
  EXPECT_EQ(driver.misuses, 0);

  // Once the driver has let go, the operation is freed (its event with it)
  // by the port's next use.
  ASSERT_TRUE(channel.OpenPath(kCom5));
  EXPECT_EQ(::WaitForSingleObject(event, 0), WAIT_FAILED);
}

// A read the driver does not end even when cancelled leaves the port
// unusable: the driver would hand the next bytes to that read first. Nothing
// more goes to the handle but its close.
TEST(BoundedCancel, AReadThatNeverEndsGivesUpOnThePortUntilItIsClosed) {
  ScriptedDriver driver({Call::Read, 1, 0, Ending::NeverEnds});
  CSerialChannel channel(std::make_unique<Win32SerialPort>(driver));
  ASSERT_TRUE(channel.OpenPath(kCom5));
  std::uint8_t b = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(channel.ReadBytes(&b, 1, 100));
  EXPECT_LT(MsSince(start), 100 + kCancelWaitMs + 1500);
  const int callsBefore = driver.calls;
  EXPECT_EQ(channel.SendCommand(0xD5, 1, 200, {0x26}), ExchangeResult::DezaError);
  EXPECT_FALSE(channel.WriteBytes(&b, 1));
  EXPECT_EQ(driver.calls, callsBefore);
  channel.ClosePort();
  EXPECT_EQ(driver.closes, 1);
  driver.EndLate(0);
}

}  // namespace
}  // namespace deza
