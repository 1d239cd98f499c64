/*
 * Simulates a serial device on the master end of a pseudo-terminal, with one serving thread that
 * sleeps in ppoll on the master and an eventfd. Each received byte goes through OnByte, either to
 * TakeRecordByte during an update's record phase or to OnCommand otherwise. Both resolve the fault
 * rules with Collect and Apply and queue echo and reply with Enqueue. Flush later writes each byte
 * once its departure time has come. Device state, faults and recording live in Impl under one
 * mutex that every public method takes, and each serving pass calls Changed, which HangUp and
 * WaitFor wait on.
 */
#include "sim/DeviceSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace deza::sim {
namespace {

// The device's command set, as the device sees it. The core has its own
// names for these; the simulator keeps its own copy so that it stands apart
// from the code it tests.
constexpr std::uint8_t kCardKeepAlive = 0xD4;
constexpr std::uint8_t kCardKeepAliveReply0 = 0xD6;
constexpr std::uint8_t kCardKeepAliveReply1 = 0x41;
constexpr std::uint8_t kEscKeepAlive = 0xD5;
constexpr std::uint8_t kEscKeepAliveReply = 0x26;
constexpr std::uint8_t kHandshake = 0xD6;        // also the ESC's Fix Mode keep-alive
constexpr std::uint8_t kHandshakeReply = 0xD7;
constexpr std::uint8_t kVersionQuery = 0xD7;     // the card's second handshake right after 0xD6
constexpr std::uint8_t kCardSecondHandshakeReply = 0xD8;
constexpr std::uint8_t kEscPrepare = 0x39;
constexpr std::uint8_t kEscPrepareReply = 0x61;
constexpr std::uint8_t kEscErase = 0x31;
constexpr std::uint8_t kEscEraseDone = 0x01;
constexpr std::uint8_t kEscRecordMark = 0x3A;    // ':' opens every ESC record
constexpr std::uint8_t kEscAck = 0x01;
constexpr std::uint8_t kCardAck = 0x11;
constexpr std::size_t kBlockSize = 24;
constexpr std::size_t kIntelHexOverhead = 6;     // ':' LL AAAA TT .. CC around LL data bytes
constexpr std::size_t kVersionLength = 8;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// One byte of 8N1 at 19200 baud: ten bits.
constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000LL / 1920);
// A master whose slave side is gone reports POLLHUP without end; look again
// this much later instead of spinning.
constexpr auto kHangUpRetry = std::chrono::milliseconds(20);

// Move-only owner of a file descriptor: closes it on destruction or reset, and a moved-from owner
// holds -1 so it closes nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

// errno is read when the exception is built, so this must follow the failing call before anything
// else can change errno.
[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The master must not block: the serving thread relies on EAGAIN to end its read and write loops.
void SetNonBlockingCloseOnExec(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) ThrowErrno("fcntl(O_NONBLOCK)");
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Raw, so the line discipline neither echoes nor edits: the only echo on
// the line is the one the simulator makes.
void MakeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) < 0) ThrowErrno("tcgetattr");
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B19200);
  ::cfsetospeed(&tio, B19200);
  if (::tcsetattr(fd, TCSANOW, &tio) < 0) ThrowErrno("tcsetattr");
}

// Returns the slave path of a pty master, or an empty string when ptsname_r fails; Adopt takes
// empty to mean the descriptor is not a pty master.
std::string SlaveName(int masterFd) {
  char name[128];
  if (::ptsname_r(masterFd, name, sizeof name) != 0) return {};
  return name;
}

// What the fault rules make of one command byte or one record attempt.
struct Effects {
  // Normal sends the device's usual answer; None sends nothing and leaves the state untouched;
  // Wrong sends wrongByte in place of the answer.
  enum class Reply { Normal, None, Wrong };
  Reply reply = Reply::Normal;
  std::uint8_t wrongByte = 0;
  int delayMs = 0;      // of the reply, counted from the echo
  int echoDelayMs = 0;  // of the echo and of everything behind it
  int echoLimit = -1;  // -1: echo everything
  std::uint8_t corruptMask = 0;
  bool hangUp = false;
};

// Folds one matching rule into the combined effects, in the order the rules were added. Silence
// beats WrongReply in either order, because None is never turned into Wrong. Delays add up, so
// DelayReply rules of 100 and 50 ms give 150. Several ShortEcho rules keep the smallest count, and
// negative delays and counts act as 0.
void Apply(const FaultRule& rule, Effects& e) {
  switch (rule.kind) {
    case FaultKind::Silence:
    case FaultKind::NoAck:
      e.reply = Effects::Reply::None;
      break;
    case FaultKind::WrongReply:
    case FaultKind::WrongAck:
      if (e.reply != Effects::Reply::None) e.reply = Effects::Reply::Wrong;
      e.wrongByte = rule.byte;
      break;
    case FaultKind::DelayReply:
      e.delayMs += std::max(0, rule.delayMs);
      break;
    case FaultKind::DelayEcho:
      e.echoDelayMs += std::max(0, rule.delayMs);
      break;
    case FaultKind::ShortEcho:
      e.echoLimit = e.echoLimit < 0 ? std::max(0, rule.count) : std::min(e.echoLimit, std::max(0, rule.count));
      e.reply = Effects::Reply::None;
      break;
    case FaultKind::CorruptEcho:
      e.corruptMask = rule.byte != 0 ? rule.byte : 0x01;
      break;
    case FaultKind::HangUp:
      e.hangUp = true;
      break;
  }
}

// Idle goes to Armed after the handshake reply. The ESC then goes Armed to AwaitErase on prepare
// and AwaitErase to Records on erase; the card goes Armed to Records on its second handshake.
enum class Phase { Idle, Armed, AwaitErase, Records };
enum class Framing { EscRecords, EscBlocks, CardRecords };

// The device's answer to one command byte and where it leads.
struct Answer {
  Bytes bytes;
  int delayMs = 0;
  Phase next = Phase::Idle;
  // startsUpdate resets the previous update's progress through BeginUpdate; entersRecords makes
  // the next byte open a fresh record.
  bool startsUpdate = false;
  bool entersRecords = false;
};

}  // namespace

// State shared by the serving thread and the public accessors; each field is touched only with mu
// held.
struct DeviceSimulator::Impl {
  SimConfig cfg;
  UniqueFd master;
  UniqueFd slave;  // kept open so the PC side can close and re-open the port
  UniqueFd wake;
  std::string slavePath;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  // Bumped by every Changed; WaitFor compares it to know when to re-check its predicate.
  std::uint64_t generation = 0;
  bool stop = false;
  // Set by HangUp and acted on by the serving thread, which sets hungUp once the master is closed.
  bool hangUpRequested = false;
  bool hungUp = false;

  std::vector<FaultRule> faults;
  // Arrivals per command byte since start or ClearFaults; the count, from 1, is the attempt that
  // FaultRule::attempt matches.
  std::map<std::uint8_t, int> faultAttempts;

  // The device.
  Phase phase = Phase::Idle;
  bool firmwareUpdated = false;
  // Index of the record being taken; it advances only on an acknowledgement, so a resent record
  // keeps its index while its attempt count grows.
  int recordIndex = 0;
  bool inRecord = false;
  Bytes current;
  std::size_t expectedLength = 0;  // 0: not known before the header
  // Fault effects resolved once, at a record's first byte, and used for each of its bytes and its
  // acknowledgement.
  Effects recordEffects;
  // Starts true so that a record phase with no record yet uses updateIdleEndMs.
  bool lastAttemptAcked = true;
  int acknowledged = 0;

  // The recording.
  Bytes received;
  Bytes sent;
  std::map<std::uint8_t, int> commandCounts;
  std::vector<int> attempts;
  Bytes flash;
  std::vector<Bytes> ackedRecords;
  int updatesStarted = 0;
  int updatesCompleted = 0;

  // The line back to the PC: bytes by the earliest time they may leave.
  std::multimap<Clock::time_point, std::uint8_t> outQueue;
  Clock::time_point lineFreeAt{};
  Bytes backlog;  // left the device, not yet taken by the pty
  // Last time a byte arrived or left the queue; the idle deadlines count from it.
  Clock::time_point lastActivity = Clock::now();
  // While set, the master is left out of ppoll so a hung-up master does not make the thread spin.
  std::optional<Clock::time_point> masterHupUntil;

  explicit Impl(SimConfig config) : cfg(std::move(config)) {
    wake = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake.valid()) ThrowErrno("eventfd");
  }

  // The master is made non-blocking for the serving thread, and the slave is set raw and held
  // open, so the program under test can open and close slavePath freely.
  void OpenPty() {
    master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid()) ThrowErrno("posix_openpt");
    if (::grantpt(master.get()) < 0) ThrowErrno("grantpt");
    if (::unlockpt(master.get()) < 0) ThrowErrno("unlockpt");
    slavePath = SlaveName(master.get());
    if (slavePath.empty()) ThrowErrno("ptsname_r");
    slave = UniqueFd(::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.valid()) ThrowErrno("open pty slave");
    MakeRaw(slave.get());
    SetNonBlockingCloseOnExec(master.get());
  }

  // Works on a close-on-exec duplicate, so closing it on hang-up or destruction leaves the
  // caller's descriptor open; slavePath stays empty.
  void Adopt(int fd) {
    master = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!master.valid()) ThrowErrno("dup master");
    SetNonBlockingCloseOnExec(master.get());
    // Where the descriptor is a pty master, hold its slave too, so that the
    // PC side closing the port is not seen as a hang-up; where it is not,
    // a hang-up is waited out (kHangUpRetry).
    const std::string name = SlaveName(master.get());
    if (!name.empty()) slave = UniqueFd(::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  }

  void Start() { thread = std::thread([this] { Serve(); }); }

  // Adds 1 to the eventfd counter; the thread drains it after ppoll, so several wakes before then
  // cost one pass.
  void Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
  }

  // Callers hold mu; the notify wakes HangUp and WaitFor to re-check their conditions.
  void Changed() {
    ++generation;
    cv.notify_all();
  }

  // ---- the line back to the PC ----

  void Enqueue(const Bytes& bytes, Clock::time_point earliest) {
    for (auto b : bytes) outQueue.emplace(earliest, b);  // equal keys keep their order
  }

  // With pacing, a byte leaves one byte time (about 521 µs) after the later of its earliest time
  // and the previous byte's departure. Three bytes queued for t on an idle line therefore leave at
  // t+521, t+1042 and t+1563 µs.
  Clock::time_point Departure(Clock::time_point earliest) const {
    return cfg.paceLineRate ? std::max(earliest, lineFreeAt) + kByteTime : earliest;
  }

  // Takes bytes from the front of the queue while they are due; departures follow queue order, so
  // the first byte not yet due ends the loop. Released bytes enter sent at once, even before the
  // pty takes them.
  void Flush(Clock::time_point now) {
    Bytes chunk;
    while (!outQueue.empty()) {
      const auto it = outQueue.begin();
      const auto departure = Departure(it->first);
      if (departure > now) break;
      if (cfg.paceLineRate) lineFreeAt = departure;
      chunk.push_back(it->second);
      outQueue.erase(it);
    }
    if (!chunk.empty()) {
      sent.insert(sent.end(), chunk.begin(), chunk.end());
      backlog.insert(backlog.end(), chunk.begin(), chunk.end());
      lastActivity = now;
    }
    WriteBacklog();
  }

  // A partial write keeps the rest for the next POLLOUT; a zero return or any error other than
  // EINTR and EAGAIN drops the backlog.
  void WriteBacklog() {
    while (!backlog.empty() && master.valid()) {
      const ssize_t n = ::write(master.get(), backlog.data(), backlog.size());
      if (n > 0) {
        backlog.erase(backlog.begin(), backlog.begin() + n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        return;  // the pty is full: the poll waits for room
      } else {
        backlog.clear();  // the line is dead; nothing will take these
        return;
      }
    }
  }

  // ---- the device ----

  Framing CurrentFraming() const {
    if (cfg.device == SimDevice::ProgramCard) return Framing::CardRecords;
    return cfg.escUpdateType == 2 ? Framing::EscBlocks : Framing::EscRecords;
  }

  Bytes VersionReply() const {
    // The post-update version is used only after a completed update and only if configured;
    // SetConfig clears firmwareUpdated.
    const auto& v = firmwareUpdated && cfg.hasVersionAfterUpdate ? cfg.versionAfterUpdate : cfg.version;
    // Clamped to 0..8, so -1 sends nothing and 12 sends all eight bytes.
    const auto n = static_cast<std::size_t>(std::clamp(cfg.versionReplyLength, 0, static_cast<int>(kVersionLength)));
    return Bytes(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
  }

  // Answers that name no next phase return to Idle. A keep-alive or version query between the
  // handshake and the erase therefore cancels the handshake, and unknown bytes get no reply.
  Answer DecideEsc(std::uint8_t b) const {
    switch (b) {
      case kEscKeepAlive: return {{kEscKeepAliveReply}};
      case kHandshake: return {{kHandshakeReply}, 0, Phase::Armed};
      case kVersionQuery: return {VersionReply()};
      case kEscPrepare:
        if (phase == Phase::Armed) return {{kEscPrepareReply}, 0, Phase::AwaitErase, true};
        return {};
      case kEscErase:
        // The reply is scheduled eraseTimeMs after the echo, but the phase moves to Records at
        // once, so bytes arriving during the erase are already taken as records.
        if (phase == Phase::AwaitErase) return {{kEscEraseDone}, cfg.eraseTimeMs, Phase::Records, false, true};
        return {};
      default: return {};
    }
  }

  // While Armed, the card's version query is its second handshake and opens the record phase;
  // otherwise it returns the version reply and goes back to Idle.
  Answer DecideCard(std::uint8_t b) const {
    switch (b) {
      case kCardKeepAlive: return {{kCardKeepAliveReply0, kCardKeepAliveReply1}};
      case kHandshake: return {{kHandshakeReply}, 0, Phase::Armed};
      case kVersionQuery:
        if (phase == Phase::Armed) return {{kCardSecondHandshakeReply}, 0, Phase::Records, true, true};
        return {VersionReply()};
      default: return {};
    }
  }

  // Records match by index (-1 for any) and attempt, with command ignored; commands match by exact
  // byte and attempt. For example, {NoAck, onRecord, recordIndex 2, attempt 1} drops only the
  // first acknowledgement of record 2, so its resend is acknowledged.
  Effects Collect(bool onRecord, std::uint8_t command, int index, int attempt) const {
    Effects e;
    for (const auto& rule : faults) {
      if (rule.onRecord != onRecord) continue;
      if (onRecord ? (rule.recordIndex >= 0 && rule.recordIndex != index) : rule.command != command) continue;
      if (rule.attempt >= 0 && rule.attempt != attempt) continue;
      Apply(rule, e);
    }
    return e;
  }

  // Clears the previous update's progress and per-update recording; updatesStarted and the byte
  // recordings keep accumulating.
  void BeginUpdate() {
    ++updatesStarted;
    attempts.clear();
    flash.clear();
    ackedRecords.clear();
    recordIndex = 0;
    acknowledged = 0;
    lastAttemptAcked = true;
    inRecord = false;
  }

  // Reached on an idle deadline or when a byte cannot open a record. Completed needs at least one
  // acknowledgement, the last attempt acknowledged and no record left partial.
  void EndUpdatePhase() {
    if (acknowledged > 0 && lastAttemptAcked && !inRecord) {
      ++updatesCompleted;
      firmwareUpdated = true;
    }
    phase = Phase::Idle;
    inRecord = false;
    current.clear();
  }

  // Counts the byte, advances its attempt number and collects its faults. The echo is queued
  // before the reply, at an equal or earlier time, so the echo stays ahead. Returning before the
  // phase update means a silenced or wrong reply leaves the device as it was.
  void OnCommand(std::uint8_t b, Clock::time_point now) {
    ++commandCounts[b];
    const Effects e = Collect(false, b, -1, ++faultAttempts[b]);
    if (e.hangUp) return DoHangUp();
    const auto echoAt = now + std::chrono::milliseconds(e.echoDelayMs);
    // For a one-byte command, echoLimit matters only at 0.
    if (e.echoLimit != 0) Enqueue({static_cast<std::uint8_t>(b ^ e.corruptMask)}, echoAt);
    const Answer a = cfg.device == SimDevice::Esc ? DecideEsc(b) : DecideCard(b);
    if (e.reply == Effects::Reply::None) return;
    if (e.reply == Effects::Reply::Wrong) {
      // A wrong reply has as many bytes as the real answer, at least one: the card keep-alive
      // gives two, an empty version reply one.
      Enqueue(Bytes(std::max<std::size_t>(1, a.bytes.size()), e.wrongByte), echoAt + std::chrono::milliseconds(e.delayMs));
      return;
    }
    Enqueue(a.bytes, echoAt + std::chrono::milliseconds(a.delayMs + e.delayMs));
    phase = a.next;
    if (a.startsUpdate) BeginUpdate();
    if (a.entersRecords) inRecord = false;
  }

  // Blocks accept any byte, so in the block phase no byte ends the phase; only timers or a reset
  // do.
  bool StartsRecord(std::uint8_t b) const {
    switch (CurrentFraming()) {
      case Framing::EscRecords: return b == kEscRecordMark;
      // N is at most 253, so a high length byte other than 0 is a command.
      case Framing::CardRecords: return b == 0;
      case Framing::EscBlocks: return true;
    }
    return true;
  }

  // Gives 24 for blocks or a listed ESC record length (at least 1); otherwise 0, and
  // LengthFromHeader decides after two bytes.
  std::size_t LengthAtStart() const {
    switch (CurrentFraming()) {
      case Framing::EscBlocks: return kBlockSize;
      case Framing::EscRecords: {
        const auto i = static_cast<std::size_t>(recordIndex);
        if (i < cfg.recordLengths.size()) return std::max<std::size_t>(1, cfg.recordLengths[i]);
        return 0;
      }
      case Framing::CardRecords: return 0;
    }
    return 0;
  }

  // Both header forms are known after two bytes: ':' LL, or N high, N low.
  std::size_t LengthFromHeader() const {
    // ':' LL gives LL + 6, so LL 0x10 means a 22-byte record; N high, N low gives N + 2, so 00 05
    // means 7 bytes.
    if (CurrentFraming() == Framing::EscRecords) return current[1] + kIntelHexOverhead;
    return (static_cast<std::size_t>(current[0]) << 8 | current[1]) + 2;
  }

  // False when the byte is not part of a record: the update phase has ended
  // and the byte is a command.
  bool TakeRecordByte(std::uint8_t b, Clock::time_point now) {
    if (!inRecord) {
      if (!StartsRecord(b)) {
        EndUpdatePhase();
        return false;
      }
      BeginRecord();
      // A record HangUp takes effect at the first byte, which is consumed without echo.
      if (recordEffects.hangUp) {
        DoHangUp();
        return true;
      }
    }
    current.push_back(b);
    if (expectedLength == 0 && current.size() == 2) expectedLength = LengthFromHeader();
    const std::size_t pos = current.size() - 1;
    const bool last = expectedLength != 0 && current.size() >= expectedLength;
    const int limit = recordEffects.echoLimit;
    // ShortEcho with count 3 echoes positions 0 to 2 and nothing after; it also suppresses the
    // acknowledgement through a None reply.
    if (limit < 0 || pos < static_cast<std::size_t>(limit)) {
      Enqueue({static_cast<std::uint8_t>(last ? b ^ recordEffects.corruptMask : b)},
              now + std::chrono::milliseconds(recordEffects.echoDelayMs));
    }
    if (last) FinishRecord(now);
    return true;
  }

  void BeginRecord() {
    inRecord = true;
    current.clear();
    expectedLength = LengthAtStart();
    // A resend of the same record increments the same slot, so the first send counts as attempt 1.
    if (attempts.size() <= static_cast<std::size_t>(recordIndex)) attempts.resize(recordIndex + 1, 0);
    const int attempt = ++attempts[recordIndex];
    recordEffects = Collect(true, 0, recordIndex, attempt);
  }

  void FinishRecord(Clock::time_point arrived) {
    // The acknowledgement stays behind the record's delayed echo.
    const auto now = arrived + std::chrono::milliseconds(recordEffects.echoDelayMs);
    inRecord = false;
    const std::uint8_t ack = CurrentFraming() == Framing::CardRecords ? kCardAck : kEscAck;
    // Only a normal acknowledgement extends the flash image and advances recordIndex; otherwise
    // the resend matches as the next attempt of the same index.
    switch (recordEffects.reply) {
      case Effects::Reply::None:
        lastAttemptAcked = false;
        return;
      case Effects::Reply::Wrong:
        Enqueue({recordEffects.wrongByte}, now + std::chrono::milliseconds(recordEffects.delayMs));
        lastAttemptAcked = false;
        return;
      case Effects::Reply::Normal:
        Enqueue({ack}, now + std::chrono::milliseconds(recordEffects.delayMs));
        flash.insert(flash.end(), current.begin(), current.end());
        ackedRecords.push_back(current);
        ++recordIndex;
        ++acknowledged;
        lastAttemptAcked = true;
        return;
    }
  }

  // When TakeRecordByte refuses a byte, the phase has ended and the same byte is handled as a
  // command. After a hang-up, bytes are recorded but not answered.
  void OnByte(std::uint8_t b, Clock::time_point now) {
    received.push_back(b);
    lastActivity = now;
    if (phase == Phase::Records && TakeRecordByte(b, now)) return;
    if (!hungUp) OnCommand(b, now);
  }

  // ---- timers ----

  std::optional<Clock::time_point> IdleDeadline() const {
    // There is no deadline while output is pending, since sending also counts as activity.
    if (phase != Phase::Records || !outQueue.empty() || !backlog.empty()) return std::nullopt;
    const int ms = inRecord ? cfg.partialRecordTimeoutMs
                   : lastAttemptAcked ? cfg.updateIdleEndMs
                                      : cfg.retryIdleEndMs;
    return lastActivity + std::chrono::milliseconds(ms);
  }

  void OnTimers(Clock::time_point now) {
    const auto deadline = IdleDeadline();
    if (deadline && now >= *deadline) EndUpdatePhase();
  }

  // Earliest of the idle deadline, the next byte's departure and the end of a hang-up wait; none
  // means ppoll waits only on the fds.
  std::optional<Clock::time_point> NextWake() const {
    std::optional<Clock::time_point> next = IdleDeadline();
    auto earliest = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
    if (!outQueue.empty()) earliest(Departure(outQueue.begin()->first));
    if (masterHupUntil) earliest(*masterHupUntil);
    return next;
  }

  // ---- the serving thread ----

  void DoHangUp() {
    // Closing the master and the held slave ends the line; pending output is dropped and the
    // device returns to Idle.
    master.reset();
    slave.reset();
    outQueue.clear();
    backlog.clear();
    hungUp = true;
    phase = Phase::Idle;
    inRecord = false;
    masterHupUntil.reset();
  }

  // Reads until EAGAIN with one timestamp for the pass, and stops early once a byte has caused a
  // hang-up.
  void ReadMaster(Clock::time_point now) {
    std::uint8_t buf[4096];
    for (;;) {
      if (!master.valid()) return;
      const ssize_t n = ::read(master.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // EAGAIN: all taken. EIO: nobody holds the slave; wait for one.
        if (n == 0 || errno != EAGAIN) masterHupUntil = now + kHangUpRetry;
        return;
      }
      masterHupUntil.reset();
      for (ssize_t i = 0; i < n && !hungUp; ++i) OnByte(buf[i], now);
    }
  }

  static timespec ToTimespec(Clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(d, Clock::duration::zero())).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  }

  // The lock is held for the whole pass except across ppoll, so public methods run only while the
  // thread sleeps. POLLOUT is requested only when the backlog holds bytes.
  void Serve() {
    std::unique_lock lock(mu);
    while (!stop) {
      pollfd fds[2] = {{wake.get(), POLLIN, 0}, {-1, 0, 0}};
      const auto now = Clock::now();
      if (masterHupUntil && now >= *masterHupUntil) masterHupUntil.reset();
      if (master.valid() && !masterHupUntil) {
        fds[1] = {master.get(), static_cast<short>(POLLIN | (backlog.empty() ? 0 : POLLOUT)), 0};
      }
      const auto next = NextWake();
      timespec ts{};
      if (next) ts = ToTimespec(*next - now);
      lock.unlock();
      ::ppoll(fds, 2, next ? &ts : nullptr, nullptr);
      lock.lock();

      if (fds[0].revents & POLLIN) {
        std::uint64_t v;
        [[maybe_unused]] auto n = ::read(wake.get(), &v, sizeof v);
      }
      if (stop) break;
      if (hangUpRequested && !hungUp) DoHangUp();
      const auto t = Clock::now();
      OnTimers(t);  // a deadline that passed before these bytes came counts first
      if (fds[1].revents & POLLIN) {
        ReadMaster(t);
      } else if (fds[1].revents & (POLLHUP | POLLERR)) {
        // Without POLLIN, a hang-up or error parks the master for kHangUpRetry instead of polling
        // it again at once.
        masterHupUntil = t + kHangUpRetry;
      }
      Flush(t);
      Changed();
    }
  }

  // stop is set under the lock, and Wake ends a sleep that has no deadline.
  void Stop() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    Wake();
    if (thread.joinable()) thread.join();
  }
};

DeviceSimulator::DeviceSimulator(SimConfig config) : m_impl(std::make_unique<Impl>(std::move(config))) {
  m_impl->OpenPty();
  m_impl->Start();
}

DeviceSimulator::DeviceSimulator(SimConfig config, int masterFd)
    : m_impl(std::make_unique<Impl>(std::move(config))) {
  m_impl->Adopt(masterFd);
  m_impl->Start();
}

DeviceSimulator::~DeviceSimulator() { m_impl->Stop(); }

std::string DeviceSimulator::SlavePath() const {
  std::lock_guard lock(m_impl->mu);
  return m_impl->slavePath;
}

void DeviceSimulator::AddFault(const FaultRule& rule) {
  std::lock_guard lock(m_impl->mu);
  m_impl->faults.push_back(rule);
  m_impl->Changed();
}

// The next arrival of each command byte becomes attempt 1 again; record attempts are left alone.
void DeviceSimulator::ClearFaults() {
  std::lock_guard lock(m_impl->mu);
  m_impl->faults.clear();
  m_impl->faultAttempts.clear();
  m_impl->Changed();
}

// A half-taken record is dropped, but recordIndex and attempts stay until the next update starts.
void DeviceSimulator::SetConfig(const SimConfig& config) {
  std::lock_guard lock(m_impl->mu);
  m_impl->cfg = config;
  m_impl->phase = Phase::Idle;
  m_impl->inRecord = false;
  m_impl->current.clear();
  m_impl->firmwareUpdated = false;
  m_impl->Changed();
  m_impl->Wake();
}

// Waits on cv for hungUp, which the serving thread sets and then signals through Changed.
void DeviceSimulator::HangUp() {
  std::unique_lock lock(m_impl->mu);
  m_impl->hangUpRequested = true;
  m_impl->Wake();
  m_impl->cv.wait(lock, [this] { return m_impl->hungUp; });
}

std::vector<std::uint8_t> DeviceSimulator::Received() const {
  std::lock_guard lock(m_impl->mu);
  return m_impl->received;
}

std::vector<std::uint8_t> DeviceSimulator::Sent() const {
  std::lock_guard lock(m_impl->mu);
  return m_impl->sent;
}

int DeviceSimulator::CommandCount(std::uint8_t command) const {
  std::lock_guard lock(m_impl->mu);
  const auto it = m_impl->commandCounts.find(command);
  return it == m_impl->commandCounts.end() ? 0 : it->second;
}

// Out-of-range indices, negative ones included, give 0.
int DeviceSimulator::RecordAttempts(int recordIndex) const {
  std::lock_guard lock(m_impl->mu);
  if (recordIndex < 0 || static_cast<std::size_t>(recordIndex) >= m_impl->attempts.size()) return 0;
  return m_impl->attempts[recordIndex];
}

std::vector<std::uint8_t> DeviceSimulator::FlashImage() const {
  std::lock_guard lock(m_impl->mu);
  return m_impl->flash;
}

std::vector<std::vector<std::uint8_t>> DeviceSimulator::AcknowledgedRecords() const {
  std::lock_guard lock(m_impl->mu);
  return m_impl->ackedRecords;
}

int DeviceSimulator::UpdatesStarted() const {
  std::lock_guard lock(m_impl->mu);
  return m_impl->updatesStarted;
}

int DeviceSimulator::UpdatesCompleted() const {
  std::lock_guard lock(m_impl->mu);
  return m_impl->updatesCompleted;
}

bool DeviceSimulator::InUpdatePhase() const {
  std::lock_guard lock(m_impl->mu);
  return m_impl->phase == Phase::Records;
}

bool DeviceSimulator::IsHungUp() const {
  std::lock_guard lock(m_impl->mu);
  return m_impl->hungUp;
}

// Clears only what the accessors report; the device's phase and update progress are untouched.
void DeviceSimulator::ResetRecording() {
  std::lock_guard lock(m_impl->mu);
  auto& s = *m_impl;
  s.received.clear();
  s.sent.clear();
  s.commandCounts.clear();
  s.attempts.clear();
  s.flash.clear();
  s.ackedRecords.clear();
  s.updatesStarted = 0;
  s.updatesCompleted = 0;
  s.Changed();
}

// The generation is read before pred runs unlocked, so a change during pred is not missed. pred
// runs without mu because the accessors it calls take mu themselves. At the deadline, pred is
// evaluated once more and its result returned.
bool DeviceSimulator::WaitFor(const std::function<bool()>& pred, int timeoutMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(m_impl->mu);
  for (;;) {
    const auto seen = m_impl->generation;
    lock.unlock();
    if (pred()) return true;
    lock.lock();
    if (!m_impl->cv.wait_until(lock, deadline, [&] { return m_impl->generation != seen; })) {
      lock.unlock();
      return pred();
    }
  }
}

}  // namespace deza::sim
