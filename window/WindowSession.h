// One run of the main window, whatever toolkit draws it: the product
// database, the device link with its monitor, the update worker, the window
// logic and the hand-over to the window thread, with the order in which they
// start and stop. A front end brings its controls (IWindowControls), its way
// of waking the window thread and its way of serving that thread's events for
// a while; every decision about starting and stopping is made here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check/ConnectionCheck.h"
#include "history/UpdateHistory.h"
#include "history/UpdateRecorder.h"
#include "link/DezaLink.h"
#include "link/SerialBackend.h"
#include "productdb/ProductDb.h"
#include "update/FirmwareUpdater.h"
#include "window/CheckOffer.h"
#include "window/HandOver.h"
#include "window/WindowControls.h"
#include "window/WindowLogic.h"

namespace deza {

struct SSessionOptions {
  // Folder of ProductData.db and the Firmware folder, ending in a separator;
  // the executable's folder when empty.
  std::u16string appDir;
  // Caption of the boxes that name the application; the executable's name
  // when empty.
  std::u16string appName;
  // When set, the monitor opens this device instead of discovering a bridge.
  std::string fixedPort;
  // Folder of the update history and its traces; the user's data folder
  // (HistoryFolder) when empty.
  std::filesystem::path historyDir;
  // The clock of the offer of the connection check; the steady clock when empty.
  CCheckOffer::Clock clock;
};

// The window's result when the product database is missing or does not open.
inline constexpr int kExitDatabaseFailed = 1;

// Whether the window may end now, and if not, what to tell the user.
struct SCloseVerdict {
  bool mayClose = true;
  std::u16string refusal;  // empty when the window may close
};

class CWindowSession : public IDeviceView, public IUpdateUi {
 public:
  // Serves the window thread's events once: returns when something has been
  // served or a short while has passed. Shutdown calls it while it waits for
  // a running update, whose texts and boxes still need the window thread.
  using PumpStep = std::function<void()>;

  // Made on the window thread. `wake` is the front end's wake-up of that
  // thread, whose handler calls DrainHandOver; it may be called from any
  // thread as soon as the session exists. `backend` is the serial port.
  CWindowSession(IWindowControls& controls, SSessionOptions options, std::function<void()> wake,
                 std::unique_ptr<ISerialBackend> backend = MakePlatformSerialBackend());
  // Shuts down, if the front end has not, with a pump step that only waits.
  ~CWindowSession() override;
  CWindowSession(const CWindowSession&) = delete;
  CWindowSession& operator=(const CWindowSession&) = delete;

  // Opens the database (showing its error box when that fails), then
  // `layOut` sizes and places the front end's controls, the window logic
  // fills them, and the monitor starts. Nothing when the window runs; the
  // result the window must end with when the database failed, in which case
  // nothing has been laid out and no monitor runs.
  std::optional<int> Start(const std::function<void()>& layOut);

  // While an update writes the device the window stays: ending it would
  // leave the device half-written and a later box without its owner.
  SCloseVerdict MayClose() const;
  // The close button and File > Exit: true when the window may end now;
  // otherwise the refusal has been shown in a box over the window.
  bool ConfirmClose();

  // Waits for a running update while `pump` serves the window thread (its
  // texts and boxes), then closes the hand-over, stops the monitor and waits
  // for its end, closes the database and closes the port. Runs once.
  void Shutdown(const PumpStep& pump);
  bool IsShutDown() const { return m_bShutDown; }
  // The system's session ends regardless (shutdown or log-off forced past
  // the refusal) and the process goes soon after: a running update stops
  // after its current record, no box or text is shown any more, and once the
  // worker has ended (waited for at most `limit`) the window shuts down, so
  // that the port is closed between records and the run's row says so.
  void EndWithTheSystemSession(std::chrono::milliseconds limit);
  // Called after each step of the shutdown, so that a test can look at the
  // parts between the steps.
  void SetShutdownProbe(std::function<void()> probe) { m_shutdownProbe = std::move(probe); }

  // Runs the connection check for the window's chosen device mode on a thread of its own, the
  // monitor paused for it and resumed after; `done` runs on the window thread. False, and
  // nothing runs, while an update runs or a check already runs.
  bool StartConnectionCheck(std::function<void(const SCheckReport&)> done);
  bool ConnectionCheckRunning() const { return m_bCheckRunning.load(); }

  // The front end's wake-up handler, on the window thread.
  void DrainHandOver() { m_handOver.Drain(); }

  // IDeviceView: from the monitor thread the whole refresh runs on the
  // window thread while the monitor waits.
  void RefreshDeviceView() override;
  // Offers the connection check when the device chosen has not answered for
  // a while (CCheckOffer).
  void OnMonitorPass() override;

  // IUpdateUi, called by the worker: each call completes on the window thread.
  std::optional<std::u16string> SelectedFirmware(FirmwareList list) override;
  void SetStatusText(const std::u16string& text) override;
  // A box that cannot be shown any more (the hand-over has closed) counts as
  // the harmless answer: No to a question, OK to a notice.
  MessageAnswer MessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon,
                           MessageButtons buttons) override;
  void OnUpdateEnded(const SUpdateResult& result) override;

  // The newest `limit` update runs, newest first; empty when there is no
  // history or it cannot be read.
  std::vector<SHistoryRow> RecentUpdates(std::size_t limit);
  // Writes the bug-report zip to `zip` on a thread of its own; `done` runs on
  // the window thread with an empty text on success, else why it could not be
  // written (shown as it stands). The newest connection check's findings, if
  // one ran, go into the bundle.
  void StartBugReport(std::filesystem::path zip, std::function<void(const std::u16string& error)> done);

  ProductDb& Db() { return m_db; }
  CDezaLink& Link() { return m_link; }
  CFirmwareUpdater& Updater() { return m_updater; }
  CWindowLogic& Window() { return m_window; }
  CHandOver& HandOver() { return m_handOver; }
  const SSessionOptions& Options() const { return m_options; }
  const std::u16string& AppDir() const { return m_strAppDir; }
  const std::u16string& AppName() const { return m_strAppName; }

 private:
  void WaitForWorker(const PumpStep& pump);
  // The guidance after a broken run of that device kind, once; nullopt when
  // there is none or it has been shown.
  std::optional<std::u16string> AdviceOnce(DeviceMode mode);
  void NoteFirmwareAfter();
  void TellHistoryFault();
  void RunCheck(SCheckRequest request, std::function<void(const SCheckReport&)> done);
  void EndOfCheck(const SCheckReport& report, const std::function<void(const SCheckReport&)>& done);
  void EndCheck();
  void Probe() const {
    if (m_shutdownProbe) m_shutdownProbe();
  }

  IWindowControls& m_controls;
  SSessionOptions m_options;
  std::u16string m_strAppDir;
  std::u16string m_strAppName;
  CHandOver m_handOver;
  ProductDb m_db;
  CDezaLink m_link;
  CFirmwareUpdater m_updater;
  // Holds the rest of the state record (m_bEscModelSelected, the database
  // version).
  CWindowLogic m_window;
  bool m_bShutDown = false;
  // Set from the window thread when a check starts, cleared on it when the
  // check's report has been handed over.
  std::atomic<bool> m_bCheckRunning{false};
  std::atomic<bool> m_bCheckCancel{false};
  std::thread m_checkThread;
  // The newest check's report, for the bug report (window thread).
  std::optional<SCheckReport> m_lastCheck;
  CCheckOffer m_offer;  // on the monitor thread
  std::function<void()> m_shutdownProbe;
  std::filesystem::path m_historyDir;
  // Records each update run; none when the system names no data folder.
  std::unique_ptr<CUpdateRecorder> m_recorder;
  // Guidance already shown, each at most once.
  std::vector<std::u16string> m_toldAdvice;
  // The bug report's writer; joined before the session ends.
  std::thread m_reportThread;
};

}  // namespace deza
