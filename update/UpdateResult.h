// How an update run ended, as a value: every front end decides on this (an
// exit code, a window's reaction) and shows `text` as it stands, never
// reading meaning back out of the text.
#pragma once

#include <cstdint>
#include <string>

namespace deza {

enum class UpdateOutcome {
  NothingRun,      // no device mode chose an update operation
  Completed,       // the completion text is shown; the monitor identifies anew
  Refused,         // a check failed before the device was touched (`check`)
  TransferFailed,  // a step failed after the monitor was stopped (`step`)
  Stopped,         // the user stopped the transfer after a record
};

// The checks made before the device is touched, in the order they are made.
enum class UpdateCheck {
  None,
  Connection,    // wrong device mode or the device not identified
  Selection,     // no entry of the firmware list selected
  FileMissing,   // no such file in the firmware folder (or a name leading out of it)
  FileUnopened,  // the file could not be opened or read
  FileContent,   // the file's content breaks its format, is empty or of a wrong length
};

// The steps of a transfer, after the monitor was stopped.
enum class UpdateStep {
  None,
  StartHandshake,   // 0xD6 -> 0xD7
  CardHandshake,    // Program Card: 0xD7 -> 0xD8
  EscPrepare,       // ESC: 0x39 -> 0x61
  EscErase,         // ESC: 0x31 -> 0x01 (the purge, the write or the echo, for the erase update)
  FlashErase,       // erase update: no 0x01 after 0x31 within its limit
  FileReopen,       // record file: the second opening failed
  RecordContent,    // record file: a line found bad at its turn
  RecordTransfer,   // a record's write or echo failed, or its echo came back changed
  RecordNoAck,      // a record unacknowledged at its last attempt
  ByteCount,        // the bytes sent differ from the size measured before
};

struct SUpdateResult {
  UpdateOutcome outcome = UpdateOutcome::NothingRun;
  UpdateCheck check = UpdateCheck::None;  // set when Refused
  UpdateStep step = UpdateStep::None;     // set when TransferFailed
  // The text shown for the ending: the completion text, or the message box's.
  std::u16string text;

  // From the monitor's stop on the device may be half-written.
  bool DeviceTouched() const {
    return outcome == UpdateOutcome::Completed || outcome == UpdateOutcome::TransferFailed ||
           outcome == UpdateOutcome::Stopped;
  }
};

// One acknowledged record or block of a transfer.
struct SUpdateProgress {
  std::uint32_t sent = 0;   // bytes acknowledged so far
  std::uint32_t total = 0;  // bytes the run sends; never 0 while progress is reported
  std::uint32_t percent = 0;  // sent * 100 / total, truncated
  // The percentage differs from the one shown before (which starts at 0): the
  // status text is rewritten with it right after this report.
  bool percentChanged = false;
};

}  // namespace deza
