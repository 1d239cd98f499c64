// Plays the far end of the link on the master side of a pseudo-terminal: the
// wire's echo, an ESC (both update protocols) or a Program Card, with faults
// injected on request. It records every byte it receives and the image it
// acknowledged, so tests can check the wire byte for byte.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <functional>
#include <memory>
#include <vector>

namespace deza::sim {

enum class SimDevice { Esc, ProgramCard };

struct SimConfig {
  SimDevice device = SimDevice::Esc;
  // Reply to the version query 0xD7. ESC: software version in bytes 0-3,
  // hardware in 4-7. Program Card: hardware 0-3, software 2-5.
  std::array<std::uint8_t, 8> version{};
  // Bytes of the version reply actually sent (8 normally).
  int versionReplyLength = 8;
  // Reported instead of `version` once an update has completed, if set.
  bool hasVersionAfterUpdate = false;
  std::array<std::uint8_t, 8> versionAfterUpdate{};
  // ESC: 1 = record text protocol (records start with 0x3A), 2 = 24-byte blocks
  // after a flash erase.
  int escUpdateType = 1;
  // How long the ESC takes to answer 0x31 (the flash erase in type 2).
  int eraseTimeMs = 0;
  // Explicit lengths of ESC records in wire bytes, in order; when empty a
  // record is framed as Intel HEX: ':' LL AAAA TT data CC, i.e. LL + 6 bytes.
  std::vector<std::size_t> recordLengths;
  // Pace everything the device side sends (echo and replies) at 1920 bytes/s.
  bool paceLineRate = false;
  // An update phase ends when the link stays quiet this long at a record
  // boundary; if it acknowledged every record it counts as completed.
  int updateIdleEndMs = 400;
};

enum class FaultKind {
  Silence,      // no reply (the echo still comes back: it is the wire's)
  WrongReply,   // reply with `byte` instead
  DelayReply,   // reply after `delayMs`
  ShortEcho,    // echo only `count` bytes (0 = no echo at all), then nothing
  CorruptEcho,  // echo with one byte XORed with `byte` (0x01 when 0); reply as usual
  NoAck,        // record/block: no acknowledgement
  WrongAck,     // record/block: acknowledge with `byte`
  HangUp,       // close the master: the bridge is unplugged
};

// Where a fault applies. Commands are matched by their byte (0xD4..0xD7,
// 0x39, 0x31) outside the record phase; records by index from 0 within one
// update and by attempt from 1 of that record (or of that command, counted
// since the simulator started, or since ClearFaults).
struct FaultRule {
  FaultKind kind = FaultKind::Silence;
  bool onRecord = false;   // false: a command byte; true: a record or block
  std::uint8_t command = 0;
  int recordIndex = -1;    // -1: any record
  int attempt = -1;        // -1: every attempt
  int delayMs = 0;
  std::uint8_t byte = 0;
  int count = 0;           // ShortEcho: echo bytes sent
};

class DeviceSimulator {
 public:
  // Opens a new pseudo-terminal.
  explicit DeviceSimulator(SimConfig config);
  // Serves an existing master descriptor (umockdev's emulated tty); takes it over.
  DeviceSimulator(SimConfig config, int masterFd);
  ~DeviceSimulator();
  DeviceSimulator(const DeviceSimulator&) = delete;
  DeviceSimulator& operator=(const DeviceSimulator&) = delete;

  // The slave side, for the program under test ("" when serving a given fd).
  std::string SlavePath() const;

  void AddFault(const FaultRule& rule);
  void ClearFaults();
  void SetConfig(const SimConfig& config);  // e.g. a new version between tests
  // Unplugs (HangUp) now; a simulator built on its own pty cannot be replugged.
  void HangUp();

  // What the device has seen and done.
  std::vector<std::uint8_t> Received() const;          // every byte, in order
  int CommandCount(std::uint8_t command) const;        // times this command byte arrived
  int RecordAttempts(int recordIndex) const;           // sends of that record in the last update
  std::vector<std::uint8_t> FlashImage() const;        // acknowledged records/blocks of the last update, concatenated
  std::vector<std::vector<std::uint8_t>> AcknowledgedRecords() const;
  int UpdatesStarted() const;   // update handshakes begun (0xD6 answered, then 0x39 / 0xD7)
  int UpdatesCompleted() const;
  void ResetRecording();
  // Blocks until `pred` holds over the simulator's state or the time is up.
  bool WaitFor(const std::function<bool()>& pred, int timeoutMs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace deza::sim
