// The update worker and the three update protocols: Program Card (.xup
// records acknowledged with 0x11), ESC (.mmc record text acknowledged with
// 0x01) and ESC with flash erase (.mmc 24-byte blocks). Each run checks what
// it can before the device is touched, stops the monitor, talks to the
// device alone, and resumes the monitor with a request to identify anew.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/DezaLink.h"
#include "link/UserInterface.h"
#include "update/FirmwareCheck.h"
#include "update/RecordSource.h"
#include "update/RunObserver.h"
#include "update/UpdateResult.h"

namespace deza {

// Which firmware list an update takes its file name from.
enum class FirmwareList { ProgramCard, EscFirmware };

// What the update operations ask of the window (or the command line). Every
// call completes before the worker goes on, except OnUpdateEnded (below).
class IUpdateUi : public IMessageUi {
 public:
  // Text of the selected entry of that list; nullopt when none is selected.
  virtual std::optional<std::u16string> SelectedFirmware(FirmwareList list) = 0;
  // The status line, formatted by the core: each changed percentage, then
  // the completion text.
  virtual void SetStatusText(const std::u16string& text) = 0;
  // Every acknowledged record or block. When `percentChanged` is set, the
  // status text of that percentage follows at once through SetStatusText.
  virtual void OnProgress(const SUpdateProgress& /*progress*/) {}
  // The worker's last act, on the worker thread, after the updater is marked
  // idle: StartUpdate may be called from here or from whatever this hands the
  // news to. A front end that hands it to another thread should post it and
  // not wait for it; the updater's shutdown waits for this call to return.
  virtual void OnUpdateEnded(const SUpdateResult& /*result*/) {}
};

// Texts shown in the status line (a percentage's: ProgressText).
inline constexpr char16_t kCardComplete[] = u"Program Card  Firmware Save complete";
inline constexpr char16_t kEscComplete[] = u"ESC Firmware Save complete";
inline constexpr int kCompletePauseMs = 2000;
// A record or block goes out in one write of the serial channel, whose count
// is one byte wide.
inline constexpr unsigned kMaxRecordBytes = 255;

class CFirmwareUpdater {
 public:
  // appDir ends in '/'; appName is the executable's name, the caption of a
  // few boxes.
  CFirmwareUpdater(CDezaLink& link, IUpdateUi& ui, std::u16string appDir, std::u16string appName);
  ~CFirmwareUpdater();
  CFirmwareUpdater(const CFirmwareUpdater&) = delete;
  CFirmwareUpdater& operator=(const CFirmwareUpdater&) = delete;

  // Where MakeFirmwarePath looks; appDir + "Firmware" and the separator unless set.
  void SetFirmwareDir(std::u16string dir) { m_strFirmwareDir = std::move(dir); }

  // Starts UpdateThreadProc on the worker thread if none runs; clears
  // m_bUpdateIdle first. False when a worker is still busy. Callable from
  // IUpdateUi::OnUpdateEnded.
  bool StartUpdate();
  // Waits for every worker started so far to return (shutdown).
  void WaitForWorker();
  bool WorkerRunning() const { return m_bUpdateIdle == 0; }

  // Who records the runs (the update history); none when null. Set before
  // a run starts.
  void SetObserver(IRunObserver* observer) { m_observer = observer; }

  // Ask a running transfer to stop after its current record (command line's
  // second Ctrl-C); it ends through FailUpdate.
  void RequestAbort() { m_bAbort = true; }

  // How the last run ended (NothingRun before the first).
  SUpdateResult LastResult() const;

  // The worker's body; callable directly on the caller's thread. Runs one
  // update operation, marks the updater idle, tells OnUpdateEnded.
  SUpdateResult UpdateThreadProc();

  std::atomic<int> m_bUpdateIdle{1};

 private:
  friend class FirmwareUpdaterTestPeer;  // reaches SendRecord's precondition and ReportProgress

  enum class SendOutcome { Acknowledged, WriteOrEchoFailed, NoAck, CorruptedButAcked, Aborted };

  SUpdateResult UpdateProgramCardFirmware();
  SUpdateResult UpdateEscFirmware();
  SUpdateResult UpdateEscFirmwareWithErase();

  std::u16string MakeFirmwarePath(const std::u16string& item, const std::u16string& ext) const;
  void ReportProgress(std::uint32_t sent, std::uint32_t total, std::uint32_t& lastShown,
                      DeviceMode mode);
  SUpdateResult CompleteUpdate(const std::u16string& text);
  SUpdateResult FailUpdate(const std::u16string& text, UpdateStep step,
                           UpdateOutcome outcome = UpdateOutcome::TransferFailed);
  SUpdateResult RefuseUpdate(const std::u16string& text, const std::u16string& caption, UpdateCheck check);
  void StopMonitor();
  void ResumeMonitor();

  // How a protocol's records are acknowledged and its progress shown.
  struct RecordProtocol {
    std::uint8_t ack;
    DeviceMode mode;  // names the progress label
    const char16_t* complete;
  };
  // Every record of the source, sent and acknowledged in turn, and the end
  // of the run: the same for the three protocols once their handshakes are
  // done.
  SUpdateResult SendRecords(IRecordSource& source, const RecordProtocol& protocol);
  SendOutcome SendRecord(const std::uint8_t* data, unsigned len, std::uint8_t ack);
  // The failure that ends the run when a record was not acknowledged as
  // sent; nullopt when it was.
  std::optional<SUpdateResult> FailUnlessAcknowledged(SendOutcome outcome);
  // The failure that ends the run when the source stopped on a fault;
  // nullopt when its records simply ended.
  std::optional<SUpdateResult> FailOnSourceFault(SourceFault fault);
  bool Handshake(std::uint8_t cmd, std::uint8_t reply, int timeoutMs, int attempts);
  // Stops the monitor and tells the observer the transfer of `path` starts.
  std::optional<SUpdateResult> PrepareEsc(int prepareReplyMs, const std::u16string& path, std::uint32_t total);
  // The path of the selected firmware, or the refusal of the first check
  // that fails.
  std::optional<std::u16string> ExistingFirmware(FirmwareList list, const char16_t* connectionError,
                                                 DeviceMode mode,
                                                 const char16_t* selectPrompt, SUpdateResult& refusal);
  SUpdateResult RefuseFile(const FirmwareCheck& check, const std::u16string& caption);

  // After the monitor has stopped and before the first byte of the transfer.
  void TransferStarting(DeviceMode mode, const std::u16string& path, std::uint32_t total);

  CDezaLink& m_link;
  IUpdateUi& m_ui;
  std::atomic<IRunObserver*> m_observer{nullptr};
  std::u16string m_strAppDir;
  std::u16string m_strAppName;
  std::u16string m_strFirmwareDir;
  std::atomic<bool> m_bAbort{false};
  mutable std::mutex m_resultMutex;
  SUpdateResult m_lastResult;
  std::mutex m_workerMutex;
  std::thread m_pUpdateThread;
  // Workers marked idle that may still be in OnUpdateEnded, each with the
  // flag it raises when it has returned; joined once they have.
  struct EndedWorker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> returned;
  };
  std::vector<EndedWorker> m_endedWorkers;
  std::shared_ptr<std::atomic<bool>> m_workerReturned;
};

}  // namespace deza
