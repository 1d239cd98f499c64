// The update worker and the three update protocols: Program Card (.xup
// records acknowledged with 0x11), ESC (.mmc record text acknowledged with
// 0x01) and ESC with flash erase (.mmc 24-byte blocks). Each run checks what
// it can before the device is touched, stops the monitor, talks to the
// device alone, and resumes the monitor with a request to identify anew.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "deza/DezaLink.h"
#include "deza/UserInterface.h"

namespace deza {

// Which firmware list an update takes its file name from.
enum class FirmwareList { ProgramCard, EscFirmware };

// What the update operations ask of the window (or the command line). Every
// call completes before the worker goes on.
class IUpdateUi : public IMessageUi {
 public:
  // Text of the selected entry of that list; nullopt when none is selected.
  virtual std::optional<std::u16string> SelectedFirmware(FirmwareList list) = 0;
  virtual void SetStatusText(const std::u16string& text) = 0;
  // Every acknowledged record, whether or not the percentage changed.
  virtual void OnProgress(std::uint32_t /*sent*/, std::uint32_t /*total*/) {}
};

// Texts shown in the status line.
inline constexpr char16_t kCardProgressFormat[] = u"Program Card Firmware Save \u2026. %d%%";
inline constexpr char16_t kEscProgressFormat[] = u"ESC Firmware Save \u2026. %d%%";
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

  // Where MakeFirmwarePath looks; appDir + "Firmware/" unless set.
  void SetFirmwareDir(std::u16string dir) { m_strFirmwareDir = std::move(dir); }

  // Starts UpdateThreadProc on the worker thread if none runs; clears
  // m_bUpdateIdle first. False when a worker is still busy.
  bool StartUpdate();
  // Waits for a worker that is still running (shutdown).
  void WaitForWorker();
  bool WorkerRunning() const { return m_bUpdateIdle == 0; }

  // Ask a running transfer to stop after its current record (command line's
  // second Ctrl-C); it ends through FailUpdate.
  void RequestAbort() { m_bAbort = true; }

  // Whether the last run stopped the monitor to talk to the device: from
  // then on a failure may have left the device half-written.
  bool DeviceTouched() const { return m_bDeviceTouched; }

  // The worker's body; callable directly on the caller's thread.
  void UpdateThreadProc();
  void UpdateProgramCardFirmware();
  void UpdateEscFirmware();
  void UpdateEscFirmwareWithErase();

  std::u16string MakeFirmwarePath(const std::u16string& item, const std::u16string& ext) const;
  void ReportProgress(std::uint32_t sent, std::uint32_t total, std::uint32_t& lastShown,
                      const char16_t* format);
  void CompleteUpdate(const std::u16string& text);
  void FailUpdate(const std::u16string& text);
  void StopMonitor();
  void ResumeMonitor();

  std::atomic<int> m_bUpdateIdle{1};

 private:
  friend class FirmwareUpdaterTestPeer;  // reaches SendRecord's precondition

  enum class SendOutcome { Acknowledged, WriteOrEchoFailed, NoAck, CorruptedButAcked, Aborted };
  SendOutcome SendRecord(const std::uint8_t* data, unsigned len, std::uint8_t ack);
  bool Delivered(SendOutcome outcome);
  bool Handshake(std::uint8_t cmd, std::uint8_t reply, int timeoutMs, int attempts);
  bool PrepareEsc(int prepareReplyMs);
  void PrepError(const std::u16string& text, const std::u16string& caption);
  std::optional<std::u16string> ExistingFirmware(FirmwareList list, const char16_t* ext,
                                                 const char16_t* connectionError,
                                                 DeviceMode mode, const char16_t* selectPrompt);

  CDezaLink& m_link;
  IUpdateUi& m_ui;
  std::u16string m_strAppDir;
  std::u16string m_strAppName;
  std::u16string m_strFirmwareDir;
  std::atomic<bool> m_bAbort{false};
  std::atomic<bool> m_bDeviceTouched{false};
  std::mutex m_workerMutex;
  std::thread m_pUpdateThread;
};

}  // namespace deza
