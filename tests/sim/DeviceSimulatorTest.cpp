// The simulator driven from the PC side of its pseudo-terminal with plain
// POSIX calls, the way the updater will drive it.
#include "sim/DeviceSimulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace deza::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Only a hang is caught by this; no test relies on it otherwise.
constexpr int kHangGuardMs = 5000;

// The simulator answers 0xD7 with kVersion until an update completes, and with kNewVersion after
// it (see Esc below).
const std::array<std::uint8_t, 8> kVersion{0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23};
const std::array<std::uint8_t, 8> kNewVersion{0x30, 0x31, 0x32, 0x33, 0x40, 0x41, 0x42, 0x43};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes the first n version bytes, n at most 8; the seven-byte reply case uses n = 7.
Bytes VersionBytes(const std::array<std::uint8_t, 8>& v, std::size_t n = 8) { return Bytes(v.begin(), v.begin() + n); }

// The PC's end of the link.
class Port {
 public:
  // The descriptor is non-blocking so that Read and Write bound every wait with poll. O_NOCTTY
  // keeps the terminal from becoming the process's controlling terminal, and a failed open throws.
  explicit Port(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if (m_fd < 0) throw std::runtime_error("cannot open " + path);
    // Raw mode turns off local echo, line buffering and CR/NL translation, so every byte passes
    // unchanged in both directions.
    termios tio{};
    ::tcgetattr(m_fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_fd, TCSANOW, &tio);
  }
  ~Port() { ::close(m_fd); }
  // Copying is deleted so the one descriptor is closed exactly once, by its owner's destructor.
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Loops until every byte is written. On EAGAIN it waits up to the guard for room, on EINTR it
  // retries, and any other error throws.
  void Write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, kHangGuardMs);
      } else if (n < 0 && errno != EINTR) {
        throw std::runtime_error("write failed");
      }
    }
  }

  // Up to n bytes: fewer only when the guard ran out or the line died.
  Bytes Read(std::size_t n) {
    Bytes out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{m_fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      std::uint8_t buf[512];
      // Reads at most what is still wanted, so bytes that belong to a later reply stay queued for
      // the next Read.
      const ssize_t got = ::read(m_fd, buf, std::min(sizeof buf, n - out.size()));
      if (got > 0) out.insert(out.end(), buf, buf + got);
      else if (got == 0 || errno != EAGAIN) break;
    }
    return out;
  }

  // The device echoes every byte before replying, so the read covers the echo plus the reply:
  // {0xD5} with replyLength 1 returns {0xD5, 0x26}.
  Bytes Exchange(const Bytes& out, std::size_t replyLength) {
    Write(out);
    return Read(out.size() + replyLength);
  }

  // The far end is gone: a read ends (0 or EIO) or the poll reports a hang-up.
  bool SeesHangUp() {
    pollfd p{m_fd, POLLIN, 0};
    // No event within the guard counts as no hang-up. If a data byte arrives instead, it is
    // consumed and false is returned.
    if (::poll(&p, 1, kHangGuardMs) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    std::uint8_t b;
    const ssize_t n = ::read(m_fd, &b, 1);
    return n == 0 || (n < 0 && errno == EIO);
  }

 private:
  int m_fd;
};

// Updates are framed as Intel HEX records with updateType 1 and as 24-byte blocks with updateType
// 2, as the update tests below use them.
SimConfig Esc(int updateType = 1) {
  SimConfig c;
  c.device = SimDevice::Esc;
  c.version = kVersion;
  c.hasVersionAfterUpdate = true;
  c.versionAfterUpdate = kNewVersion;
  c.escUpdateType = updateType;
  return c;
}

// A Program Card with the same two versions as Esc().
SimConfig Card() {
  SimConfig c = Esc();
  c.device = SimDevice::ProgramCard;
  return c;
}

// ---- keep-alives and identification ----

struct ExchangeCase {
  const char* name;
  SimConfig config;
  Bytes sent;
  Bytes back;  // echo and reply, as they arrive
};

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

// back.size() - sent.size() is the reply length after the echo, e.g. 2 - 1 = 1 for EscKeepAlive.
// Received() must log every byte, ignored ones included, and Sent() must log exactly what arrived.
TEST_P(ExchangeTest, AnswersAsTheDeviceDoes) {
  const auto& c = GetParam();
  DeviceSimulator sim(c.config);
  Port port(sim.SlavePath());
  EXPECT_EQ(port.Exchange(c.sent, c.back.size() - c.sent.size()), c.back);
  EXPECT_EQ(sim.Received(), c.sent);
  EXPECT_EQ(sim.Sent(), c.back);
}

// The version reply is cut to seven bytes instead of eight.
SimConfig SevenByteVersion() {
  SimConfig c = Esc();
  c.versionReplyLength = 7;
  return c;
}

// An ignored byte is followed by a keep-alive: its answer shows that the
// ignored byte brought nothing but its echo.
INSTANTIATE_TEST_SUITE_P(
    Commands, ExchangeTest,
    ::testing::Values(
        ExchangeCase{"EscKeepAlive", Esc(), {0xD5}, {0xD5, 0x26}},
        ExchangeCase{"EscFixModeKeepAlive", Esc(), {0xD6}, {0xD6, 0xD7}},
        ExchangeCase{"EscVersion", Esc(), {0xD7}, Cat({{0xD7}, VersionBytes(kVersion)})},
        ExchangeCase{"EscSevenByteVersion", SevenByteVersion(), {0xD7}, Cat({{0xD7}, VersionBytes(kVersion, 7)})},
        ExchangeCase{"EscIgnoresUnknownByte", Esc(), {0x00, 0xD4, 0xD5}, {0x00, 0xD4, 0xD5, 0x26}},
        ExchangeCase{"EscIgnoresUpdateStepsOutOfOrder", Esc(), {0x31, 0x39, 0xD5}, {0x31, 0x39, 0xD5, 0x26}},
        ExchangeCase{"CardKeepAlive", Card(), {0xD4}, {0xD4, 0xD6, 0x41}},
        ExchangeCase{"CardVersion", Card(), {0xD7}, Cat({{0xD7}, VersionBytes(kVersion)})},
        ExchangeCase{"CardIgnoresEscKeepAlive", Card(), {0xD5, 0xD4}, {0xD5, 0xD4, 0xD6, 0x41}}),
    [](const auto& info) { return std::string(info.param.name); });

// The simulator keeps serving after the PC end is closed and opened again, and it counts both
// keep-alives.
TEST(DeviceSimulator, PortCanBeClosedAndOpenedAgain) {
  DeviceSimulator sim(Esc());
  {
    Port port(sim.SlavePath());
    ASSERT_EQ(port.Exchange({0xD5}, 1), (Bytes{0xD5, 0x26}));
  }
  Port again(sim.SlavePath());
  EXPECT_EQ(again.Exchange({0xD5}, 1), (Bytes{0xD5, 0x26}));
  EXPECT_EQ(sim.CommandCount(0xD5), 2);
}

// grantpt and unlockpt must succeed before the slave named by ptsname can be opened. A simulator
// given a master descriptor reports no slave path of its own.
TEST(DeviceSimulator, ServesAGivenMasterDescriptor) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  {
    DeviceSimulator sim(Card(), master);
    EXPECT_EQ(sim.SlavePath(), "");
    Port port(slave);
    EXPECT_EQ(port.Exchange({0xD4}, 2), (Bytes{0xD4, 0xD6, 0x41}));
  }
  // The descriptor is still the caller's to close.
  EXPECT_EQ(::close(master), 0);
}

// ---- updates ----

Bytes Echoed(const Bytes& bytes, std::uint8_t ack) { return Cat({bytes, {ack}}); }

// 0xD6 enters fix mode (answer 0xD7), and 0xD7 in that mode starts the update (answer 0xD8)
// instead of sending the version. Each record is acknowledged with 0x11, and the flash image holds
// the records whole, length bytes included.
TEST(DeviceSimulator, ProgramCardUpdateOfTwoRecords) {
  DeviceSimulator sim(Card());
  Port port(sim.SlavePath());
  // The second record's length 0x0012 matches its 18 body bytes, as 0x0008 matches the first
  // record's 8.
  const Bytes first{0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes second = Cat({{0x00, 0x12}, Bytes(18, 0xA5)});

  ASSERT_EQ(port.Exchange({0xD6}, 1), (Bytes{0xD6, 0xD7}));
  ASSERT_EQ(port.Exchange({0xD7}, 1), (Bytes{0xD7, 0xD8}));
  EXPECT_EQ(port.Exchange(first, 1), Echoed(first, 0x11));
  EXPECT_EQ(port.Exchange(second, 1), Echoed(second, 0x11));
  // The monitor's keep-alive after the last record ends the update.
  EXPECT_EQ(port.Exchange({0xD4}, 2), (Bytes{0xD4, 0xD6, 0x41}));

  EXPECT_EQ(sim.UpdatesStarted(), 1);
  EXPECT_EQ(sim.UpdatesCompleted(), 1);
  EXPECT_EQ(sim.FlashImage(), Cat({first, second}));
  EXPECT_EQ(sim.AcknowledgedRecords(), (std::vector<Bytes>{first, second}));
  EXPECT_EQ(port.Exchange({0xD7}, 8), Cat({{0xD7}, VersionBytes(kNewVersion)}));
}

// Sends 0xD6, 0x39 and 0x31 one at a time, each waiting for its echo and one reply byte, and
// returns all six bytes in order.
Bytes EscHandshake(Port& port) {
  Bytes back = port.Exchange({0xD6}, 1);
  for (std::uint8_t cmd : {0x39, 0x31}) {
    const Bytes r = port.Exchange({cmd}, 1);
    back.insert(back.end(), r.begin(), r.end());
  }
  return back;
}

const Bytes kEscHandshakeBack{0xD6, 0xD7, 0x39, 0x61, 0x31, 0x01};

TEST(DeviceSimulator, EscRecordUpdateFramedAsIntelHex) {
  DeviceSimulator sim(Esc(1));
  Port port(sim.SlavePath());
  // Two data bytes at address 0x0010: 02+10+AB+CD = 0x18A, whose low byte 8A gives the checksum
  // 76. The end record is type 01 with checksum FF.
  const Bytes data{0x3A, 0x02, 0x00, 0x10, 0x00, 0xAB, 0xCD, 0x76};
  const Bytes end{0x3A, 0x00, 0x00, 0x00, 0x01, 0xFF};

  ASSERT_EQ(EscHandshake(port), kEscHandshakeBack);
  EXPECT_EQ(port.Exchange(data, 1), Echoed(data, 0x01));
  EXPECT_EQ(port.Exchange(end, 1), Echoed(end, 0x01));
  EXPECT_EQ(port.Exchange({0xD5}, 1), (Bytes{0xD5, 0x26}));

  EXPECT_EQ(sim.UpdatesCompleted(), 1);
  EXPECT_EQ(sim.AcknowledgedRecords(), (std::vector<Bytes>{data, end}));
  EXPECT_EQ(port.Exchange({0xD7}, 8), Cat({{0xD7}, VersionBytes(kNewVersion)}));
}

// recordLengths makes the simulator take records of 3 and then 1 bytes without reading a count, so
// 0x0A 0x1B need not be a valid header. The update completes once the line goes quiet, with no
// keep-alive sent.
TEST(DeviceSimulator, EscRecordUpdateWithGivenLengthsEndsWhenTheLinkIsQuiet) {
  SimConfig cfg = Esc(1);
  cfg.recordLengths = {3, 1};
  DeviceSimulator sim(cfg);
  Port port(sim.SlavePath());

  ASSERT_EQ(EscHandshake(port), kEscHandshakeBack);
  EXPECT_EQ(port.Exchange({0x3A, 0x0A, 0x1B}, 1), (Bytes{0x3A, 0x0A, 0x1B, 0x01}));
  EXPECT_EQ(port.Exchange({0x3A}, 1), (Bytes{0x3A, 0x01}));

  EXPECT_TRUE(sim.WaitFor([&] { return sim.UpdatesCompleted() == 1; }, kHangGuardMs));
  EXPECT_FALSE(sim.InUpdatePhase());
  EXPECT_EQ(sim.FlashImage(), (Bytes{0x3A, 0x0A, 0x1B, 0x3A}));
}

// With updateType 2 the reply to 0x31 waits for the 300 ms erase, which the elapsed time shows.
TEST(DeviceSimulator, BlockUpdateAfterFlashErase) {
  SimConfig cfg = Esc(2);
  cfg.eraseTimeMs = 300;
  DeviceSimulator sim(cfg);
  Port port(sim.SlavePath());
  // Bytes that mean something elsewhere are plain data in a block.
  Bytes blocks(48);
  // Filling with 0xC0+i keeps all 48 bytes in 0xC0..0xEF before the four marked positions are
  // overwritten.
  for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<std::uint8_t>(0xC0 + i);
  blocks[0] = 0xD5;
  blocks[1] = 0x3A;
  blocks[24] = 0x0D;
  blocks[25] = 0x1A;
  const Bytes first(blocks.begin(), blocks.begin() + 24), second(blocks.begin() + 24, blocks.end());

  ASSERT_EQ(port.Exchange({0xD6}, 1), (Bytes{0xD6, 0xD7}));
  ASSERT_EQ(port.Exchange({0x39}, 1), (Bytes{0x39, 0x61}));
  const auto eraseStart = Clock::now();
  ASSERT_EQ(port.Exchange({0x31}, 1), (Bytes{0x31, 0x01}));
  EXPECT_GE(Clock::now() - eraseStart, std::chrono::milliseconds(300));
  EXPECT_EQ(port.Exchange(first, 1), Echoed(first, 0x01));
  EXPECT_EQ(port.Exchange(second, 1), Echoed(second, 0x01));

  EXPECT_TRUE(sim.WaitFor([&] { return sim.UpdatesCompleted() == 1; }, kHangGuardMs));
  EXPECT_EQ(sim.FlashImage(), blocks);
  EXPECT_EQ(port.Exchange({0xD7}, 8), Cat({{0xD7}, VersionBytes(kNewVersion)}));
}

TEST(DeviceSimulator, StrayByteInBlockPhaseIsDroppedAndTheEscAnswersAgain) {
  DeviceSimulator sim(Esc(2));
  Port port(sim.SlavePath());
  ASSERT_EQ(EscHandshake(port), kEscHandshakeBack);
  ASSERT_TRUE(sim.InUpdatePhase());

  // A monitor resumed after a failed update: its keep-alive is taken as the
  // start of a block that never comes, then the ESC leaves the update.
  EXPECT_EQ(port.Exchange({0xD5}, 0), (Bytes{0xD5}));
  EXPECT_TRUE(sim.WaitFor([&] { return !sim.InUpdatePhase(); }, kHangGuardMs));
  EXPECT_EQ(port.Exchange({0xD5}, 1), (Bytes{0xD5, 0x26}));
  EXPECT_EQ(sim.UpdatesCompleted(), 0);
  EXPECT_TRUE(sim.FlashImage().empty());
}

// ---- faults ----

FaultRule OnCommand(FaultKind kind, std::uint8_t command, int attempt = 1) {
  // An attempt of 1 hits only the first attempt at the command, 2 only the second, and -1 every
  // attempt, as the Silence cases show.
  FaultRule r;
  r.kind = kind;
  r.command = command;
  r.attempt = attempt;
  return r;
}

// recordIndex counts records from 0 in the order the device receives them, as RecordAttempts does.
FaultRule OnRecord(FaultKind kind, int index = 0, int attempt = 1) {
  FaultRule r;
  r.kind = kind;
  r.onRecord = true;
  r.recordIndex = index;
  r.attempt = attempt;
  return r;
}

// Each kind reads what it needs from these fields. WrongReply fills every reply byte with `byte`
// (0x77 0x77 for the card keep-alive), WrongAck acknowledges with it, and CorruptEcho XORs it into
// the last echoed byte. ShortEcho echoes `count` bytes, and the Delay kinds wait delayMs.
FaultRule With(FaultRule r, std::uint8_t byte, int count = 0, int delayMs = 0) {
  r.byte = byte;
  r.count = count;
  r.delayMs = delayMs;
  return r;
}

struct FaultCase {
  const char* name;
  SimConfig config;
  FaultRule rule;
  Bytes sent;  // written at once
  Bytes back;
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

// Each fault is followed by a command that the device answers normally, so
// the order of what comes back shows what the fault did, with no waiting
// for bytes that should not come.
TEST_P(FaultTest, ShapesWhatComesBack) {
  const auto& c = GetParam();
  DeviceSimulator sim(c.config);
  sim.AddFault(c.rule);
  Port port(sim.SlavePath());
  // Everything is written before anything is read, so a delayed answer arrives behind the answer
  // to the byte sent after it.
  port.Write(c.sent);
  EXPECT_EQ(port.Read(c.back.size()), c.back);
  EXPECT_EQ(sim.Sent(), c.back);
}

const Bytes kCardHandshake{0xD6, 0xD7};
// The card's handshake answers are 0xD6 echoed then 0xD7, and 0xD7 echoed then 0xD8, which puts
// the following bytes in the record phase.
const Bytes kCardHandshakeBack{0xD6, 0xD7, 0xD7, 0xD8};
// A length of 0x0003 followed by three bytes. In CorruptRecordEcho, 0xA3 XOR 0xF0 echoes as 0x53.
const Bytes kRecord{0x00, 0x03, 0xA1, 0xA2, 0xA3};
const Bytes kOtherRecord{0x00, 0x01, 0xB1};

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultTest,
    ::testing::Values(
        FaultCase{"Silence", Esc(), OnCommand(FaultKind::Silence, 0xD5), {0xD5, 0xD5}, {0xD5, 0xD5, 0x26}},
        FaultCase{"SilenceOnSecondAttemptOnly", Esc(), OnCommand(FaultKind::Silence, 0xD5, 2),
                  {0xD5, 0xD5, 0xD5}, {0xD5, 0x26, 0xD5, 0xD5, 0x26}},
        FaultCase{"SilenceOnEveryAttempt", Esc(), OnCommand(FaultKind::Silence, 0xD5, -1),
                  {0xD5, 0xD5, 0xD6}, {0xD5, 0xD5, 0xD6, 0xD7}},
        FaultCase{"WrongReply", Card(), With(OnCommand(FaultKind::WrongReply, 0xD4), 0x77),
                  {0xD4, 0xD4}, {0xD4, 0x77, 0x77, 0xD4, 0xD6, 0x41}},
        // The late reply comes after the answer to the command sent behind it.
        FaultCase{"DelayReply", Esc(), With(OnCommand(FaultKind::DelayReply, 0xD5), 0, 0, 600),
                  {0xD5, 0xD7}, Cat({{0xD5, 0xD7}, VersionBytes(kVersion), {0x26}})},
        // The echo and the reply behind it come after the next command's answer.
        FaultCase{"DelayEcho", Esc(), With(OnCommand(FaultKind::DelayEcho, 0xD5), 0, 0, 600),
                  {0xD5, 0xD7}, Cat({{0xD7}, VersionBytes(kVersion), {0xD5, 0x26}})},
        FaultCase{"NoEcho", Esc(), With(OnCommand(FaultKind::ShortEcho, 0xD5), 0, 0), {0xD5, 0xD5}, {0xD5, 0x26}},
        FaultCase{"EchoOnly", Esc(), With(OnCommand(FaultKind::ShortEcho, 0xD7), 0, 1),
                  {0xD7, 0xD5}, {0xD7, 0xD5, 0x26}},
        FaultCase{"CorruptEcho", Esc(), OnCommand(FaultKind::CorruptEcho, 0xD5), {0xD5, 0xD5}, {0xD4, 0x26, 0xD5, 0x26}},
        FaultCase{"NoAck", Card(), OnRecord(FaultKind::NoAck), Cat({kCardHandshake, kRecord, kRecord}),
                  Cat({kCardHandshakeBack, kRecord, kRecord, {0x11}})},
        FaultCase{"WrongAck", Card(), With(OnRecord(FaultKind::WrongAck), 0x55), Cat({kCardHandshake, kRecord, kRecord}),
                  Cat({kCardHandshakeBack, kRecord, {0x55}, kRecord, {0x11}})},
        FaultCase{"DelayRecordEcho", Card(), With(OnRecord(FaultKind::DelayEcho), 0, 0, 600),
                  Cat({kCardHandshake, kRecord, kOtherRecord}),
                  Cat({kCardHandshakeBack, kOtherRecord, {0x11}, kRecord, {0x11}})},
        FaultCase{"ShortRecordEcho", Card(), With(OnRecord(FaultKind::ShortEcho), 0, 2),
                  Cat({kCardHandshake, kRecord, kRecord}), Cat({kCardHandshakeBack, {0x00, 0x03}, kRecord, {0x11}})},
        FaultCase{"CorruptRecordEcho", Card(), With(OnRecord(FaultKind::CorruptEcho), 0xF0),
                  Cat({kCardHandshake, kRecord}), Cat({kCardHandshakeBack, {0x00, 0x03, 0xA1, 0xA2, 0x53, 0x11}})},
        FaultCase{"NoAckForSecondRecordOnly", Card(), OnRecord(FaultKind::NoAck, 1, -1),
                  Cat({kCardHandshake, kRecord, kRecord, kRecord}),
                  Cat({kCardHandshakeBack, kRecord, {0x11}, kRecord, kRecord})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceSimulator, RetryIsAnotherAttemptAndTheImageHoldsTheAcknowledgedOne) {
  SimConfig cfg = Esc(1);
  DeviceSimulator sim(cfg);
  // Both faults hit the first attempt at record 0: its echo has the last byte flipped by 0x80, and
  // no acknowledgement follows.
  sim.AddFault(With(OnRecord(FaultKind::CorruptEcho), 0x80));
  sim.AddFault(OnRecord(FaultKind::NoAck));
  Port port(sim.SlavePath());
  // 01+42 = 0x43, so the checksum is 0xBD; corrupted ends in 0x3D instead.
  const Bytes record{0x3A, 0x01, 0x00, 0x00, 0x00, 0x42, 0xBD};
  Bytes corrupted = record;
  corrupted.back() ^= 0x80;
  const Bytes next{0x3A, 0x00, 0x00, 0x00, 0x01, 0xFF};

  ASSERT_EQ(EscHandshake(port), kEscHandshakeBack);
  // As the updater does: the echo of the failed attempt is what it sends again.
  const Bytes echo = port.Exchange(record, 0);
  ASSERT_EQ(echo, corrupted);
  // The resend is a new attempt at record 0 with neither fault left, so it is acknowledged, and
  // the corrupted bytes are what the device stores.
  EXPECT_EQ(port.Exchange(echo, 1), Echoed(corrupted, 0x01));
  EXPECT_EQ(port.Exchange(next, 1), Echoed(next, 0x01));

  EXPECT_EQ(sim.RecordAttempts(0), 2);
  EXPECT_EQ(sim.RecordAttempts(1), 1);
  EXPECT_EQ(sim.AcknowledgedRecords(), (std::vector<Bytes>{corrupted, next}));
  EXPECT_EQ(sim.FlashImage(), Cat({corrupted, next}));
}

TEST(DeviceSimulator, UpdateGivenUpAfterAnUnacknowledgedRecordIsNotCompleted) {
  SimConfig cfg = Card();
  DeviceSimulator sim(cfg);
  // Every attempt at record 1 goes unacknowledged, so the update can never finish.
  sim.AddFault(OnRecord(FaultKind::NoAck, 1, -1));
  Port port(sim.SlavePath());
  ASSERT_EQ(port.Exchange(kCardHandshake, 2), kCardHandshakeBack);
  ASSERT_EQ(port.Exchange(kRecord, 1), Echoed(kRecord, 0x11));
  ASSERT_EQ(port.Exchange(kRecord, 0), kRecord);
  // The keep-alive that gives up ends the update without completing it, so 0xD7 still answers with
  // the old version.
  EXPECT_EQ(port.Exchange({0xD4}, 2), (Bytes{0xD4, 0xD6, 0x41}));
  EXPECT_EQ(sim.UpdatesCompleted(), 0);
  EXPECT_EQ(port.Exchange({0xD7}, 8), Cat({{0xD7}, VersionBytes(kVersion)}));
}

// ---- the line ----

TEST(DeviceSimulator, PacedEchoTakesTheLinesTime) {
  SimConfig cfg = Esc();
  cfg.paceLineRate = true;
  DeviceSimulator sim(cfg);
  Port port(sim.SlavePath());
  // 192 bytes at the paced 1920 bytes/s take 100 ms, which makes the echo slow enough to measure.
  const Bytes filler(192, 0x00);  // ignored by the ESC: echo only
  const auto start = Clock::now();
  EXPECT_EQ(port.Exchange(filler, 0), filler);
  // 192 bytes at 1920 bytes/s take 100 ms; a lower bound only.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
}

struct HangUpCase {
  const char* name;
  bool byFault;
};

class HangUpTest : public ::testing::TestWithParam<HangUpCase> {};

// Whether by a HangUp fault on 0xD5 or by a direct HangUp() call, the PC end must see the line die
// and the simulator must report itself hung up.
TEST_P(HangUpTest, PortSideSeesTheLineDie) {
  DeviceSimulator sim(Esc());
  if (GetParam().byFault) sim.AddFault(OnCommand(FaultKind::HangUp, 0xD5));
  Port port(sim.SlavePath());
  if (GetParam().byFault) {
    port.Write({0xD5});
  } else {
    sim.HangUp();
  }
  EXPECT_TRUE(port.SeesHangUp());
  EXPECT_TRUE(sim.IsHungUp());
}

INSTANTIATE_TEST_SUITE_P(Ways, HangUpTest,
                         ::testing::Values(HangUpCase{"ByFault", true}, HangUpCase{"ByCall", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceSimulator, HangUpOnARecord) {
  DeviceSimulator sim(Card());
  // The hang-up comes on the first attempt at record 0, which still counts as one attempt.
  sim.AddFault(OnRecord(FaultKind::HangUp, 0, 1));
  Port port(sim.SlavePath());
  ASSERT_EQ(port.Exchange(kCardHandshake, 2), kCardHandshakeBack);
  port.Write(kRecord);
  EXPECT_TRUE(port.SeesHangUp());
  EXPECT_EQ(sim.RecordAttempts(0), 1);
}

}  // namespace
}  // namespace deza::sim
