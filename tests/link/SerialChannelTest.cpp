// The serial channel over a real pseudo-terminal: the test plays the device
// on the master side, the channel opens the slave as it would the bridge.
#include "link/SerialChannel.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/posix/PosixSerialPort.h"

namespace deza {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The master side of a pseudo-terminal, answering like a device from its own
// thread once Serve is called.
class PtyDevice {
 public:
  // Called on the device's thread for every byte that reaches it.
  using Responder = std::function<void(PtyDevice&, std::uint8_t)>;

  PtyDevice() : m_master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)), m_stop(::eventfd(0, EFD_CLOEXEC)) {
    char name[128] = {};
    if (!m_master || ::grantpt(m_master.get()) != 0 || ::unlockpt(m_master.get()) != 0 ||
        ::ptsname_r(m_master.get(), name, sizeof name) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    m_slavePath = name;
    // Held for the whole test so the master never sees the slave closed
    // between the channel's opens. Left as an earlier program might leave a
    // real port (cooked, echoing, translating CR and LF, 9600 7E2 with flow
    // control of both kinds), so every setting the link needs is the
    // channel's own doing.
    m_slave.reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios tio{};
    if (!m_slave || ::tcgetattr(m_slave.get(), &tio) != 0) throw std::runtime_error("no slave");
    tio.c_iflag |= ICRNL | IXON | IXOFF | IXANY | INPCK;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    tio.c_cflag &= ~CLOCAL;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(m_slave.get(), TCSANOW, &tio) != 0) throw std::runtime_error("cannot set the slave up");
  }
  ~PtyDevice() { Stop(); }

  const std::string& SlavePath() const { return m_slavePath; }
  int MasterFd() const { return m_master.get(); }
  // The line settings as any holder of the port sees them.
  termios LineSettings() const {
    termios tio{};
    if (::tcgetattr(m_slave.get(), &tio) != 0) ADD_FAILURE() << "tcgetattr";
    return tio;
  }

  void Serve(Responder respond) {
    m_thread = std::thread([this, respond = std::move(respond)] { Loop(respond); });
  }

  void Send(const Bytes& bytes) {
    if (::write(m_master.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      ADD_FAILURE() << "device could not send";
    }
  }

  // The bridge unplugged: the slave side is hung up.
  void HangUp() {
    Stop();
    m_master.reset();
  }

  // Fills the line towards the device until the tty takes no more, as a
  // device that has stopped reading would.
  // The tty moves bytes on to the master's queue in the background, which
  // frees room again, so fill until the line stays full.
  // Returns the number of bytes queued.
  std::size_t FillTowardsDevice() {
    const Bytes chunk(4096, 0x55);
    std::size_t queued = 0;
    for (int round = 0; round < 50; ++round) {
      ssize_t w = 0;
      while ((w = ::write(m_slave.get(), chunk.data(), chunk.size())) > 0) queued += static_cast<std::size_t>(w);
      std::this_thread::sleep_for(20ms);
      pollfd pfd{m_slave.get(), POLLOUT, 0};
      if (::poll(&pfd, 1, 0) == 0) return queued;
    }
    ADD_FAILURE() << "the line towards the device does not fill up";
    return queued;
  }

  // Bytes that reach the device until it has heard nothing for quietMs.
  Bytes Collect(int quietMs) {
    Bytes got;
    pollfd pfd{m_master.get(), POLLIN, 0};
    std::uint8_t buf[512];
    while (::poll(&pfd, 1, quietMs) == 1 && (pfd.revents & POLLIN)) {
      const ssize_t r = ::read(m_master.get(), buf, sizeof buf);
      if (r <= 0) break;
      got.insert(got.end(), buf, buf + r);
    }
    return got;
  }

 private:
  void Loop(const Responder& respond) {
    std::uint8_t buf[512];
    for (;;) {
      pollfd fds[2] = {{m_master.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
      if (!(fds[0].revents & POLLIN)) return;
      const ssize_t r = ::read(m_master.get(), buf, sizeof buf);
      if (r <= 0) return;
      for (ssize_t i = 0; i < r; ++i) respond(*this, buf[i]);
    }
  }

  void Stop() {
    if (!m_thread.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(m_stop.get(), &one, sizeof one);
    m_thread.join();
  }

  UniqueFd m_master;
  UniqueFd m_stop;
  UniqueFd m_slave;
  std::string m_slavePath;
  std::thread m_thread;
};

PtyDevice::Responder Silent() {
  return [](PtyDevice&, std::uint8_t) {};
}
PtyDevice::Responder EchoOnly() {
  return [](PtyDevice& d, std::uint8_t b) { d.Send({b}); };
}
PtyDevice::Responder EchoThen(Bytes reply, std::chrono::milliseconds delay = 0ms) {
  return [reply, delay](PtyDevice& d, std::uint8_t b) {
    d.Send({b});
    std::this_thread::sleep_for(delay);
    d.Send(reply);
  };
}

struct ExchangeCase {
  const char* name;
  PtyDevice::Responder device;
  std::uint8_t command;
  unsigned n;
  int limitMs;
  Bytes expected;
  ExchangeResult result;
  Bytes rxStart;  // what m_rxBuf must start with afterwards; kUntouched where nothing was read
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

// m_rxBuf is filled with this before each exchange.
constexpr std::uint8_t kUntouched = 0xEE;

class SendCommandTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(SendCommandTest, ExchangeEndsAsTheDeviceAnswers) {
  const ExchangeCase& c = GetParam();
  PtyDevice device;
  device.Serve(c.device);
  CSerialChannel channel;
  ASSERT_TRUE(channel.OpenPath(device.SlavePath()));
  std::fill(std::begin(channel.m_rxBuf), std::end(channel.m_rxBuf), kUntouched);

  EXPECT_EQ(channel.SendCommand(c.command, c.n, c.limitMs, c.expected), c.result);
  EXPECT_EQ(Bytes(channel.m_rxBuf, channel.m_rxBuf + c.rxStart.size()), c.rxStart);
}

const Bytes kVersion = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};

INSTANTIATE_TEST_SUITE_P(
    Cases, SendCommandTest,
    ::testing::Values(
        ExchangeCase{"ExpectedReply", EchoThen({0x26}), 0xD5, 1, 1000, {0x26}, ExchangeResult::Replied,
                     {0x26, kUntouched}},
        ExchangeCase{"ReplyWithoutExpectation", EchoThen(kVersion), 0xD7, 8, 1000, {}, ExchangeResult::Replied,
                     {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, kUntouched}},
        ExchangeCase{"WrongBytesKeptInBuffer", EchoThen({0x27}), 0xD5, 1, 1000, {0x26}, ExchangeResult::NoReply,
                     {0x27, kUntouched}},
        // The echo was read into the buffer; the reply that never came left it there.
        ExchangeCase{"SilenceAfterEcho", EchoOnly(), 0xD5, 1, 100, {}, ExchangeResult::NoReply, {0xD5, kUntouched}},
        // The reply comes long after the limit: the read gave up and took nothing in.
        ExchangeCase{"ReplyBeyondLimit", EchoThen({0x26}, 400ms), 0xD5, 1, 50, {0x26}, ExchangeResult::NoReply,
                     {0xD5, kUntouched}},
        ExchangeCase{"NoEcho", Silent(), 0xD5, 1, 100, {}, ExchangeResult::DezaError, {kUntouched, kUntouched}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialChannelTest, ShortReplyFailsAndItsLateBytesArePurgedByTheNextCommand) {
  const Bytes second = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  auto lateSent = std::make_shared<std::promise<void>>();
  PtyDevice device;
  device.Serve([calls = 0, second, lateSent](PtyDevice& d, std::uint8_t b) mutable {
    d.Send({b});
    if (calls++ == 0) {
      d.Send({1, 2, 3, 4, 5, 6, 7});
      std::this_thread::sleep_for(300ms);
      d.Send({0xEE});
      lateSent->set_value();
    } else {
      d.Send(second);
    }
  });
  CSerialChannel channel;
  ASSERT_TRUE(channel.OpenPath(device.SlavePath()));

  EXPECT_EQ(channel.SendCommand(0xD7, 8, 100), ExchangeResult::NoReply);
  lateSent->get_future().wait();
  std::this_thread::sleep_for(100ms);  // let the late byte reach the tty's queue
  // Unpurged, the late byte would be taken as the echo and shift the reply.
  EXPECT_EQ(channel.SendCommand(0xD7, 8, 1000, second), ExchangeResult::Replied);
}

TEST(SerialChannelTest, ClosedChannelFailsEveryOperation) {
  PtyDevice device;
  device.Serve(EchoThen({0x26}));
  CSerialChannel never;
  CSerialChannel closed;
  ASSERT_TRUE(closed.OpenPath(device.SlavePath()));
  closed.ClosePort();
  for (CSerialChannel* channel : {&never, &closed}) {
    std::uint8_t buf[4] = {0xD5};
    EXPECT_FALSE(channel->IsOpen());
    EXPECT_EQ(channel->SendCommand(0xD5, 1, 100, {0x26}), ExchangeResult::DezaError);
    EXPECT_FALSE(channel->ReadBytes(buf, 1, 10));
    EXPECT_FALSE(channel->WriteBytes(buf, 1));
    EXPECT_FALSE(channel->ReadBytes(buf, 0, 10));
    EXPECT_FALSE(channel->WriteBytes(buf, 0));
  }
}

TEST(SerialChannelTest, PortNamesLiveInDev) {
  EXPECT_EQ(PlatformDevicePath(u"ttyUSB0"), "/dev/ttyUSB0");
}

TEST(SerialChannelTest, OpenedPathNamesTheLastPortThatOpened) {
  PtyDevice first;
  PtyDevice second;
  CSerialChannel channel;
  EXPECT_EQ(channel.OpenedPath(), "");
  const std::string name = first.SlavePath().substr(std::string("/dev/").size());
  ASSERT_TRUE(channel.OpenPort(std::u16string(name.begin(), name.end())));
  EXPECT_EQ(channel.OpenedPath(), first.SlavePath());
  // Refused while open, and a missing device: the path stays the one opened.
  EXPECT_FALSE(channel.OpenPath(second.SlavePath()));
  channel.ClosePort();
  EXPECT_FALSE(channel.OpenPath("/dev/deza-no-such-port"));
  EXPECT_EQ(channel.OpenedPath(), first.SlavePath());
  ASSERT_TRUE(channel.OpenPath(second.SlavePath()));
  EXPECT_EQ(channel.OpenedPath(), second.SlavePath());
}

// The port was left cooked, 9600 7E2 with flow control (see PtyDevice); an
// open leaves it raw 19200 8N1 without any.
TEST(SerialChannelTest, OpenSetsEveryLineSettingItself) {
  PtyDevice device;
  CSerialChannel channel;
  ASSERT_TRUE(channel.OpenPath(device.SlavePath()));
  const termios tio = device.LineSettings();

  EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B19200));
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B19200));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  const struct {
    const char* name;
    tcflag_t flags;
    tcflag_t mask;
    tcflag_t wanted;
  } flags[] = {
      {"PARENB", tio.c_cflag, PARENB, 0},   {"CSTOPB", tio.c_cflag, CSTOPB, 0},
      {"CRTSCTS", tio.c_cflag, CRTSCTS, 0}, {"CREAD", tio.c_cflag, CREAD, CREAD},
      {"CLOCAL", tio.c_cflag, CLOCAL, CLOCAL},
      {"IXON", tio.c_iflag, IXON, 0},       {"IXOFF", tio.c_iflag, IXOFF, 0},
      {"IXANY", tio.c_iflag, IXANY, 0},     {"ICRNL", tio.c_iflag, ICRNL, 0},
      {"INPCK", tio.c_iflag, INPCK, 0},     {"OPOST", tio.c_oflag, OPOST, 0},
      {"ONLCR", tio.c_oflag, ONLCR, 0},     {"ICANON", tio.c_lflag, ICANON, 0},
      {"ECHO", tio.c_lflag, ECHO, 0},       {"ISIG", tio.c_lflag, ISIG, 0},
      {"IEXTEN", tio.c_lflag, IEXTEN, 0},
  };
  for (const auto& f : flags) EXPECT_EQ(f.flags & f.mask, f.wanted) << f.name;
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
}

// Bytes that the tty would turn into others, or act on, when left cooked.
TEST(SerialChannelTest, ControlBytesPassUnchangedBothWays) {
  PtyDevice device;
  CSerialChannel channel;
  ASSERT_TRUE(channel.OpenPath(device.SlavePath()));
  const Bytes special = {0x0A, 0x0D, 0x11, 0x13, 0x03, 0x1A, 0x7F, 0x04, 0xFF, 0x00};

  ASSERT_TRUE(channel.WriteBytes(special.data(), static_cast<unsigned>(special.size())));
  EXPECT_EQ(device.Collect(200), special);
  device.Send(special);
  Bytes in(special.size());
  ASSERT_TRUE(channel.ReadBytes(in.data(), static_cast<unsigned>(in.size()), 1000));
  EXPECT_EQ(in, special);
  EXPECT_EQ(device.Collect(200), Bytes{}) << "the tty echoed what it received";
}

// Another program holding the port, started with the port as its stdin and
// nothing else of ours: it takes neither lock, as a terminal program or a
// shell redirect would not. `farEnd` also gives it the pseudo-terminal's
// master, as the device simulator holds it.
class OtherProgram {
 public:
  OtherProgram(const PtyDevice& device, bool farEnd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, device.SlavePath().c_str(), O_RDWR | O_NOCTTY, 0);
    if (farEnd) posix_spawn_file_actions_adddup2(&actions, device.MasterFd(), 3);
    char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    const int rc = ::posix_spawnp(&m_pid, "sleep", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start sleep");
    // Until its stdin is the port, it does not hold it yet.
    const std::string fd0 = "/proc/" + std::to_string(m_pid) + "/fd/0";
    const auto deadline = Clock::now() + 5s;
    char target[256] = {};
    while (Clock::now() < deadline) {
      const ssize_t n = ::readlink(fd0.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == device.SlavePath()) return;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the other program never opened the port";
  }
  ~OtherProgram() { End(); }
  void End() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
};

// A port the user may not open is refused with the group that may: the
// caller words it into the advice to join that group. The check runs in a
// child that gives up root (as root every open is allowed).
TEST(SerialChannelTest, PermissionDeniedNamesTheGroupOfThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to open the port as another user in a child";
  PtyDevice device;
  ASSERT_EQ(::chmod(device.SlavePath().c_str(), 0620), 0);
  struct stat st {};
  ASSERT_EQ(::stat(device.SlavePath().c_str(), &st), 0);
  const group* owner = ::getgrgid(st.st_gid);
  ASSERT_NE(owner, nullptr);
  const std::string expectedGroup = owner->gr_name;

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(2);
    }
    PosixSerialPort port;
    const OpenResult opened = port.Open(device.SlavePath());
    std::string text = opened ? "opened" : std::to_string(static_cast<int>(opened.Failure().kind)) + " " +
                                               opened.Failure().group;
    [[maybe_unused]] const ssize_t w = ::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not give up root";
  EXPECT_EQ(text, std::to_string(static_cast<int>(EOpenFailure::NoPermission)) + " " + expectedGroup);
}

// The process at the master end of a pseudo-terminal is the device, not a
// rival: a simulator in another process keeps the slave open too.
TEST(SerialChannelTest, FarEndOfAPseudoTerminalDoesNotCountAsAHolder) {
  PtyDevice device;
  device.Serve(EchoThen({0x26}));
  OtherProgram simulator(device, /*farEnd=*/true);
  CSerialChannel channel;
  ASSERT_TRUE(channel.OpenPath(device.SlavePath()));
  EXPECT_EQ(channel.SendCommand(0xD5, 1, 1000, {0x26}), ExchangeResult::Replied);
}

TEST(SerialChannelTest, CountsAreTakenModulo256) {
  PtyDevice device;
  CSerialChannel channel;
  ASSERT_TRUE(channel.OpenPath(device.SlavePath()));
  Bytes out(300);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);

  EXPECT_TRUE(channel.WriteBytes(out.data(), 256));      // nothing
  EXPECT_TRUE(channel.WriteBytes(out.data() + 7, 257));  // one byte
  EXPECT_EQ(device.Collect(200), Bytes{7});

  device.Send({0x41, 0x42});
  std::uint8_t in[300] = {0xFF};
  EXPECT_TRUE(channel.ReadBytes(in, 256, 200));  // nothing read
  EXPECT_EQ(in[0], 0xFF);
  EXPECT_TRUE(channel.ReadBytes(in, 257, 1000));
  EXPECT_EQ(in[0], 0x41);
  EXPECT_TRUE(channel.ReadBytes(in, 1, 1000));
  EXPECT_EQ(in[0], 0x42);
}

TEST(SerialChannelTest, HangUpIsDezaError) {
  PtyDevice device;
  device.Serve(EchoThen({0x26}));
  CSerialChannel channel;
  ASSERT_TRUE(channel.OpenPath(device.SlavePath()));
  ASSERT_EQ(channel.SendCommand(0xD5, 1, 1000, {0x26}), ExchangeResult::Replied);

  device.HangUp();
  std::uint8_t b = 0xD5;
  EXPECT_EQ(channel.SendCommand(0xD5, 1, 1000, {0x26}), ExchangeResult::DezaError);
  EXPECT_FALSE(channel.WriteBytes(&b, 1));
  EXPECT_FALSE(channel.ReadBytes(&b, 1, 1000));
}

struct InterruptCase {
  const char* name;
  PtyDevice::Responder device;
  int replyLimitMs;
  long long boundMs;  // far below the wait that a missed interrupt would take
};

class ClosePortTest : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(ClosePortTest, CloseFromAnotherThreadEndsTheExchangeAtOnce) {
  const InterruptCase& c = GetParam();
  PtyDevice device;
  device.Serve(c.device);
  CSerialChannel channel;
  ASSERT_TRUE(channel.OpenPath(device.SlavePath()));

  const auto start = Clock::now();
  auto exchange = std::async(std::launch::async, [&] {
    const ExchangeResult r = channel.SendCommand(0xD5, 1, c.replyLimitMs, {0x26});
    return std::make_pair(r, MsSince(start));
  });
  std::this_thread::sleep_for(50ms);
  const auto closeStart = Clock::now();
  channel.ClosePort();
  const long long closeMs = MsSince(closeStart);
  const auto [result, exchangeMs] = exchange.get();

  EXPECT_NE(result, ExchangeResult::Replied);
  EXPECT_LT(exchangeMs, c.boundMs);
  EXPECT_LT(closeMs, c.boundMs - 50);
  EXPECT_FALSE(channel.IsOpen());
  // The interruption ends with the close: a new open works normally.
  ASSERT_TRUE(channel.OpenPath(device.SlavePath()));
  EXPECT_TRUE(channel.Purge());
  const std::uint8_t b = 0x01;
  EXPECT_TRUE(channel.WriteBytes(&b, 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosePortTest,
                         ::testing::Values(InterruptCase{"DuringEchoWait", Silent(), 100, 450},
                                           InterruptCase{"DuringReplyWait", EchoOnly(), 3000, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The real port behind an open that waits until the test lets it go on, as
// a driver does that is busy with a bridge being unplugged.
class SlowToOpen final : public ISerialBackend {
 public:
  OpenResult Open(const std::string& devicePath) override {
    m_entered.set_value();
    m_release.get_future().wait();
    return m_port.Open(devicePath);
  }
  void Close() override { m_port.Close(); }
  bool IsOpen() const override { return m_port.IsOpen(); }
  void Interrupt() override { m_port.Interrupt(); }
  bool Purge() override { return m_port.Purge(); }
  bool Read(std::uint8_t* buf, std::size_t n, int timeoutMs) override { return m_port.Read(buf, n, timeoutMs); }
  bool Write(const std::uint8_t* buf, std::size_t n, int timeoutMs) override {
    return m_port.Write(buf, n, timeoutMs);
  }

  std::future<void> Entered() { return m_entered.get_future(); }
  void Release() { m_release.set_value(); }

 private:
  PosixSerialPort m_port;
  std::promise<void> m_entered;
  std::promise<void> m_release;
};

// What the window thread does while the monitor's open hangs in the driver:
// nothing of it may wait for that open.
struct SlowOpenCase {
  const char* name;
  std::function<void(CSerialChannel&, const std::string& path)> meanwhile;
  bool opens;  // what the slow open ends as
};

class SlowOpenTest : public ::testing::TestWithParam<SlowOpenCase> {};

TEST_P(SlowOpenTest, NothingWaitsForAnOpenHangingInTheDriver) {
  const SlowOpenCase& c = GetParam();
  PtyDevice device;
  auto backend = std::make_unique<SlowToOpen>();
  SlowToOpen& slow = *backend;
  std::future<void> entered = slow.Entered();
  CSerialChannel channel(std::move(backend));
  auto open = std::async(std::launch::async, [&] { return channel.OpenPath(device.SlavePath()); });
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);

  auto during = std::async(std::launch::async, [&] { c.meanwhile(channel, device.SlavePath()); });
  EXPECT_EQ(during.wait_for(500ms), std::future_status::ready) << "waited for the open";
  EXPECT_FALSE(channel.IsOpen());

  slow.Release();
  during.get();
  EXPECT_EQ(open.get(), c.opens);
  EXPECT_EQ(channel.IsOpen(), c.opens);
  // A port the channel dropped is released: another program gets it.
  CSerialChannel other;
  EXPECT_EQ(other.OpenPath(device.SlavePath()), !c.opens);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlowOpenTest,
    ::testing::Values(
        // The close wins, as if it had come just after the open.
        SlowOpenCase{"Close", [](CSerialChannel& ch, const std::string&) { ch.ClosePort(); }, false},
        SlowOpenCase{"SecondOpen",
                     [](CSerialChannel& ch, const std::string& path) { EXPECT_FALSE(ch.OpenPath(path)); }, true},
        SlowOpenCase{"Exchange",
                     [](CSerialChannel& ch, const std::string&) {
                       EXPECT_EQ(ch.SendCommand(0xD5, 1, 1000, {0x26}), ExchangeResult::DezaError);
                     },
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialChannelTest, StalledWriteGivesUpAfterTheWriteLimit) {
  PtyDevice device;  // never reads
  CSerialChannel channel;
  ASSERT_TRUE(channel.OpenPath(device.SlavePath()));
  device.FillTowardsDevice();

  const Bytes block(255, 0xAA);
  const auto start = Clock::now();
  EXPECT_FALSE(channel.WriteBytes(block.data(), block.size()));
  const long long waited = MsSince(start);
  EXPECT_GE(waited, kWriteTimeoutMs - 100);
  EXPECT_LT(waited, 2 * kWriteTimeoutMs);
  EXPECT_TRUE(channel.IsOpen());
}

TEST(SerialChannelTest, CloseFromAnotherThreadEndsAStalledWrite) {
  PtyDevice device;
  CSerialChannel channel;
  ASSERT_TRUE(channel.OpenPath(device.SlavePath()));
  device.FillTowardsDevice();

  const Bytes block(255, 0xAA);
  const auto start = Clock::now();
  auto write = std::async(std::launch::async, [&] { return channel.WriteBytes(block.data(), block.size()); });
  std::this_thread::sleep_for(50ms);
  channel.ClosePort();
  EXPECT_FALSE(write.get());
  EXPECT_LT(MsSince(start), kWriteTimeoutMs / 2);
}

// A close must not wait for output the line cannot send: a USB serial port
// would hold it for its closing wait (30 s by default) unless it is dropped.
TEST(SerialChannelTest, CloseAfterAStalledWriteDropsTheOutputAndReturnsPromptly) {
  PtyDevice device;
  CSerialChannel channel;
  ASSERT_TRUE(channel.OpenPath(device.SlavePath()));
  const std::size_t queued = device.FillTowardsDevice();

  const Bytes block(255, 0xAA);
  auto write = std::async(std::launch::async, [&] { return channel.WriteBytes(block.data(), block.size()); });
  std::this_thread::sleep_for(50ms);
  const auto start = Clock::now();
  channel.ClosePort();
  EXPECT_LT(MsSince(start), 5000);
  EXPECT_FALSE(write.get());
  // What the device can still read is only what had already reached it, not
  // the whole queue.
  const Bytes reached = device.Collect(300);
  EXPECT_LT(reached.size(), queued);
  EXPECT_EQ(std::count(reached.begin(), reached.end(), 0xAA), 0);
}

class RecordingTrace : public IWireTrace {
 public:
  struct Event {
    WireDirection dir;
    Bytes data;
    bool echo;
    bool operator==(const Event&) const = default;
  };
  void OnWire(WireDirection dir, const std::uint8_t* data, std::size_t n, bool echo) override {
    std::lock_guard lock(m_mutex);
    m_events.push_back({dir, Bytes(data, data + n), echo});
  }
  std::vector<Event> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
};

TEST(SerialChannelTest, TraceSeesPurgeCommandEchoAndReply) {
  PtyDevice device;
  device.Serve(EchoThen({0x26}));
  CSerialChannel channel;
  RecordingTrace trace;
  ASSERT_TRUE(channel.OpenPath(device.SlavePath()));
  channel.SetTrace(&trace);

  ASSERT_EQ(channel.SendCommand(0xD5, 1, 1000, {0x26}), ExchangeResult::Replied);
  channel.SetTrace(nullptr);
  using E = RecordingTrace::Event;
  EXPECT_THAT(trace.Events(), ::testing::ElementsAre(E{WireDirection::Purge, {}, false},
                                                     E{WireDirection::Tx, {0xD5}, false},
                                                     E{WireDirection::Rx, {0xD5}, true},
                                                     E{WireDirection::Rx, {0x26}, false}));
}

}  // namespace
}  // namespace deza
