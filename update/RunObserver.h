// Watches each update run from the worker thread, for the update history:
// which file was chosen, the moment before the first byte goes out, every
// acknowledged record and the end. Every call is made on the worker thread
// and must return quickly: it sits between two records of a transfer.
#pragma once

#include <cstdint>
#include <string>

#include "link/DezaTypes.h"
#include "update/UpdateResult.h"

namespace deza {

struct STransferStart {
  DeviceMode mode = ModeNone;
  std::u16string firmwarePath;  // full path of the file about to be written
  std::uint32_t total = 0;      // bytes the run sends
};

class IRunObserver {
 public:
  virtual ~IRunObserver() = default;
  // The selected entry named an existing file; checks of its content follow.
  virtual void OnFirmwareChosen(const std::u16string& firmwarePath) = 0;
  // Every check passed and the monitor has stopped; the first byte follows.
  virtual void OnTransferStarting(const STransferStart& start) = 0;
  virtual void OnRunProgress(const SUpdateProgress& progress) = 0;
  // The run's end, before the updater is marked idle.
  virtual void OnRunEnded(const SUpdateResult& result) = 0;
};

}  // namespace deza
