// Plays the far end of the link on the master side of a pseudo-terminal: the
// wire's echo, an ESC (both update protocols) or a Program Card, with faults
// injected on request. It records every byte it receives and the image it
// acknowledged, so tests can check the wire byte for byte.
//
// The device side, byte by byte:
//   every byte that arrives is echoed first (it is the wire's echo, not the
//   device's), then the device answers:
//   ESC:  D5 -> 26; D6 -> D7; D7 -> version reply;
//         update: D6 -> D7, 39 -> 61, 31 -> 01 (after eraseTimeMs), then
//         type 1: records starting with 3A, each acknowledged 01;
//         type 2: 24-byte blocks, each acknowledged 01.
//   Card: D4 -> D6 41; D7 -> version reply;
//         update: D6 -> D7, D7 -> D8, then records of a big-endian 16-bit
//         length N and N bytes, each acknowledged 11.
//   Any other byte outside an update is ignored (echo only) and cancels a
//   handshake in progress.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace deza::sim {

enum class SimDevice { Esc, ProgramCard };

struct SimConfig {
  SimDevice device = SimDevice::Esc;
  // Reply to the version query 0xD7. ESC: software version in bytes 0-3,
  // hardware in 4-7. Program Card: hardware 0-3, software 2-5.
  std::array<std::uint8_t, 8> version{};
  // Bytes of the version reply actually sent (8 normally; 0 to 8).
  int versionReplyLength = 8;
  // Reported instead of `version` once an update has completed, if set.
  bool hasVersionAfterUpdate = false;
  std::array<std::uint8_t, 8> versionAfterUpdate{};
  // ESC: 1 = record text protocol (records start with 0x3A), 2 = 24-byte blocks
  // after a flash erase.
  int escUpdateType = 1;
  // How long the ESC takes to answer 0x31 (the flash erase in type 2).
  int eraseTimeMs = 0;
  // Explicit lengths of ESC records in wire bytes, in order; when empty (or
  // for records past the end of the list) a record is framed as Intel HEX:
  // ':' LL AAAA TT data CC, i.e. LL + 6 bytes.
  std::vector<std::size_t> recordLengths;
  // Pace everything the device side sends (echo and replies) at 1920 bytes/s,
  // the byte rate of 19200 baud 8N1.
  bool paceLineRate = false;
  // An update phase ends when the link (both directions) stays quiet this
  // long after an acknowledged record, or after the last handshake reply; it
  // counts as completed when at least one record was acknowledged, the last
  // record sent was acknowledged and none was left partial.
  int updateIdleEndMs = 400;
  // After a record that was not acknowledged the PC waits up to 2000 ms for
  // the acknowledgement before it sends the record again, so the device
  // waits longer than that before it gives the update up.
  int retryIdleEndMs = 5000;
  // The PC writes a record in one piece. A record that stalls this long
  // half-way is not one (for instance the keep-alives of a monitor resumed
  // after a failed block update): it is dropped and the update phase ends.
  int partialRecordTimeoutMs = 50;
};

enum class FaultKind {
  Silence,      // no reply (the echo still comes back: it is the wire's)
  WrongReply,   // reply with `byte` instead (every byte of the usual reply)
  DelayReply,   // reply after `delayMs` (added to the erase time for 0x31)
  DelayEcho,    // the echo leaves `delayMs` late, and the reply keeps its place behind it
  ShortEcho,    // echo only `count` bytes (0 = no echo at all), then nothing
  CorruptEcho,  // the last echo byte XORed with `byte` (0x01 when 0); reply as usual
  NoAck,        // record/block: no acknowledgement
  WrongAck,     // record/block: acknowledge with `byte`
  HangUp,       // close the master when the byte (the record's first byte) arrives
};
// On a command, NoAck and WrongAck act as Silence and WrongReply; on a record,
// Silence and WrongReply act as NoAck and WrongAck. A command that is met by
// Silence, WrongReply or ShortEcho leaves the device's state as it was (the
// device did not take it); a delayed reply or echo takes effect at once.
// Bytes that are not delayed may overtake delayed ones on the line.

// Where a fault applies. Commands are matched by their byte (0xD4..0xD7,
// 0x39, 0x31, any byte that arrives outside the record phase) and by attempt
// from 1 of that command byte, counted since the simulator started or since
// ClearFaults. Records are matched by index from 0 within one update and by
// attempt from 1 of that record. Several rules may meet the same byte or
// record; their effects combine.
struct FaultRule {
  FaultKind kind = FaultKind::Silence;
  bool onRecord = false;   // false: a command byte; true: a record or block
  std::uint8_t command = 0;
  int recordIndex = -1;    // -1: any record
  int attempt = -1;        // -1: every attempt
  int delayMs = 0;         // DelayReply, DelayEcho
  std::uint8_t byte = 0;
  int count = 0;           // ShortEcho: echo bytes sent
};

class DeviceSimulator {
 public:
  // Opens a new pseudo-terminal. Throws std::system_error when it cannot.
  explicit DeviceSimulator(SimConfig config);
  // Serves an existing master descriptor (umockdev's emulated tty). The
  // descriptor stays the caller's (umockdev's must never be closed): the
  // simulator works on a duplicate, made non-blocking, and closes only that.
  // HangUp then ends the service and the line goes silent; the pty itself
  // lives while its owner holds it.
  DeviceSimulator(SimConfig config, int masterFd);
  ~DeviceSimulator();
  DeviceSimulator(const DeviceSimulator&) = delete;
  DeviceSimulator& operator=(const DeviceSimulator&) = delete;

  // The slave side, for the program under test ("" when serving a given fd).
  std::string SlavePath() const;

  void AddFault(const FaultRule& rule);
  void ClearFaults();  // also restarts the per-command attempt count
  // A different device on the wire: takes the new settings, drops any
  // handshake or update in progress and forgets a completed update (the
  // version reply is `version` again). Recordings and faults stay.
  void SetConfig(const SimConfig& config);
  // Unplugs (HangUp) now; a simulator built on its own pty cannot be replugged.
  // Returns once the master is closed.
  void HangUp();

  // What the device has seen and done.
  std::vector<std::uint8_t> Received() const;          // every byte, in order
  std::vector<std::uint8_t> Sent() const;              // every byte written back (echo and replies)
  int CommandCount(std::uint8_t command) const;        // times this byte arrived outside the record phase
  int RecordAttempts(int recordIndex) const;           // sends of that record in the last update
  std::vector<std::uint8_t> FlashImage() const;        // acknowledged records/blocks of the last update, concatenated
  std::vector<std::vector<std::uint8_t>> AcknowledgedRecords() const;
  int UpdatesStarted() const;   // update handshakes begun (0xD6 answered, then 0x39 / 0xD7)
  int UpdatesCompleted() const;
  bool InUpdatePhase() const;   // records or blocks are being taken
  bool IsHungUp() const;
  void ResetRecording();
  // Blocks until `pred` holds or the time is up; `pred` is evaluated again
  // whenever the simulator's state changes. It may call the accessors above.
  bool WaitFor(const std::function<bool()>& pred, int timeoutMs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace deza::sim
