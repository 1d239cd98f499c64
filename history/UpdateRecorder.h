// Records every update run of a front end in the update history, with a wire
// trace of the run in the history folder. The row goes in as `interrupted`
// before the first byte of the transfer and is completed when the run ends,
// so a run cut off by a kill or a power cut still says so. The trace is
// buffered and written by a thread of its own, never on the record path.
// No fault of the history ever reaches the update: it is kept to be told
// once (TakeFaultNotice).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/UpdateHistory.h"
#include "link/DezaLink.h"
#include "link/WireTrace.h"
#include "productdb/ProductDb.h"
#include "update/RunObserver.h"

namespace deza {

inline constexpr char16_t kFrontEndWindow[] = u"window";
inline constexpr char16_t kFrontEndCli[] = u"cli";
// Traces of completed runs older than the newest this many runs are removed;
// a trace of a run that did not complete is kept.
inline constexpr std::size_t kTracesKept = 50;

class CUpdateRecorder final : public IRunObserver, public IWireTrace {
 public:
  // `folder` is the history folder (HistoryFolder() unless a test says else);
  // `also` receives every byte as well (the command line's --trace).
  CUpdateRecorder(std::filesystem::path folder, std::u16string frontEnd, CDezaLink& link, ProductDb& db,
                  IWireTrace* also = nullptr);
  ~CUpdateRecorder() override;
  CUpdateRecorder(const CUpdateRecorder&) = delete;
  CUpdateRecorder& operator=(const CUpdateRecorder&) = delete;

  void OnFirmwareChosen(const std::u16string& firmwarePath) override;
  void OnTransferStarting(const STransferStart& start) override;
  void OnRunProgress(const SUpdateProgress& progress) override;
  void OnRunEnded(const SUpdateResult& result) override;
  void OnWire(WireDirection dir, const std::uint8_t* data, std::size_t n, bool echo) override;

  // The firmware name identified after the last completed run.
  void SetFirmwareAfter(const std::u16string& name);
  // Whether the last run completed and still waits for its new identity.
  bool AwaitsFirmwareAfter() const;

  // "The update history could not be written: <why>" the first time the
  // history failed; nullopt after that and while it has not failed.
  std::optional<std::u16string> TakeFaultNotice();

 private:
  struct State;
  std::unique_ptr<State> m;
};

// The USB serial number of the bridge behind `openedPath` from the bridge
// search's port list; empty where the system reports none.
std::u16string UsbSerialOf(const std::vector<SSerInfo>& ports, const std::string& openedPath);

// The guidance after a run that was cut off or failed once the device was
// touched: nullopt when the newest run for that device kind needs none.
std::optional<std::u16string> RecoveryAdvice(CUpdateHistory& history, DeviceMode mode);

}  // namespace deza
