#include "window/WindowSession.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "check/CheckJson.h"
#include "check/CheckTexts.h"
#include "history/BugReport.h"
#include "link/AppPaths.h"
#include "link/BridgeDiscovery.h"

namespace deza {

CWindowSession::CWindowSession(IWindowControls& controls, SSessionOptions options, std::function<void()> wake,
                               std::unique_ptr<ISerialBackend> backend)
    : m_controls(controls),
      m_options(std::move(options)),
      m_strAppDir(m_options.appDir.empty() ? ExecutableDir() : m_options.appDir),
      m_strAppName(m_options.appName.empty() ? ExecutableName() : m_options.appName),
      m_handOver(std::move(wake)),
      m_link(m_db, *this, {}, std::move(backend)),
      m_updater(m_link, *this, m_strAppDir, m_strAppName),
      // No update while a check has the port: the check sends its keep-alive on it.
      m_window(controls, m_db, m_link, [this] { return !m_bCheckRunning && m_updater.StartUpdate(); }),
      m_offer(m_options.clock),
      m_historyDir(m_options.historyDir.empty() ? HistoryFolder() : m_options.historyDir) {
  if (!m_options.fixedPort.empty()) m_link.SetFixedPort(m_options.fixedPort);
  if (!m_historyDir.empty()) {
    m_recorder = std::make_unique<CUpdateRecorder>(m_historyDir, kFrontEndWindow, m_link, m_db);
    m_updater.SetObserver(m_recorder.get());
    m_link.m_serial.SetTrace(m_recorder.get());
  }
  m_window.SetRecoveryAdvice([this](DeviceMode mode) { return AdviceOnce(mode); });
}

CWindowSession::~CWindowSession() {
  // No front end serves the window thread any more: a worker still running
  // gets its calls served by the drain between these short waits.
  Shutdown([] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
}

std::optional<int> CWindowSession::Start(const std::function<void()>& layOut) {
  if (!m_window.OpenDatabase(m_strAppDir)) return kExitDatabaseFailed;
  layOut();
  m_window.InitControls();
  for (DeviceMode mode : {ModeEsc, ModeProgramCard}) {
    if (auto advice = AdviceOnce(mode)) {
      m_controls.SetStatusText(*advice);
      break;
    }
  }
  m_link.StartMonitor();
  return std::nullopt;
}

SCloseVerdict CWindowSession::MayClose() const {
  if (!m_updater.WorkerRunning()) return {};
  return {false,
          u"An update is running. Please wait until it has finished: closing now would leave the device "
          u"half-written."};
}

bool CWindowSession::ConfirmClose() {
  const SCloseVerdict verdict = MayClose();
  if (!verdict.mayClose) {
    m_controls.MessageBox(verdict.refusal, m_strAppName, MessageIcon::Exclamation, MessageButtons::Ok);
  }
  return verdict.mayClose;
}

void CWindowSession::WaitForWorker(const PumpStep& pump) {
  // The worker may still write the status text, read a list or show a box:
  // the window thread keeps serving its calls until the worker is idle.
  while (m_updater.WorkerRunning()) {
    m_handOver.Drain();
    if (!m_updater.WorkerRunning()) break;
    pump();
  }
  // An idle worker has at most its posted end left to make, which waits for
  // nothing.
  m_updater.WaitForWorker();
  m_handOver.Drain();
}

void CWindowSession::Shutdown(const PumpStep& pump) {
  if (m_bShutDown) return;
  m_bShutDown = true;
  WaitForWorker(pump);
  EndCheck();
  // The report's writer touches no part below; its answer is dropped once
  // the hand-over closes.
  if (m_reportThread.joinable()) m_reportThread.join();
  Probe();
  // From here the monitor's last refreshes change nothing and wait for nothing.
  m_handOver.Close();
  Probe();
  m_link.StopMonitor();
  Probe();
  m_db.CloseProductDb();
  Probe();
  m_link.m_serial.ClosePort();
  Probe();
  // Nothing traces any more: the monitor and the worker have ended.
  m_link.m_serial.SetTrace(nullptr);
  m_updater.SetObserver(nullptr);
}

void CWindowSession::EndWithTheSystemSession(std::chrono::milliseconds limit) {
  if (m_bShutDown) return;
  // No one is left to answer a box: the worker's "stopped" box counts as
  // answered, and its texts go nowhere.
  m_handOver.Close();
  if (m_updater.WorkerRunning()) {
    m_updater.RequestAbort();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_updater.WorkerRunning() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A worker still in its record keeps the port: the process ends under it.
    if (m_updater.WorkerRunning()) return;
  }
  Shutdown([] {});
}

std::optional<std::u16string> CWindowSession::AdviceOnce(DeviceMode mode) {
  if (m_historyDir.empty()) return std::nullopt;
  CUpdateHistory history(m_historyDir);
  std::optional<std::u16string> advice = RecoveryAdvice(history, mode);
  if (!advice || std::find(m_toldAdvice.begin(), m_toldAdvice.end(), *advice) != m_toldAdvice.end()) {
    return std::nullopt;
  }
  m_toldAdvice.push_back(*advice);
  return advice;
}

// Once per session, over the window: the update went on regardless.
void CWindowSession::TellHistoryFault() {
  if (!m_recorder) return;
  if (const auto notice = m_recorder->TakeFaultNotice()) {
    m_controls.MessageBox(*notice, m_strAppName, MessageIcon::Exclamation, MessageButtons::Ok);
  }
}

bool CWindowSession::StartConnectionCheck(std::function<void(const SCheckReport&)> done) {
  if (m_bShutDown || m_updater.WorkerRunning() || m_bCheckRunning.exchange(true)) return false;
  // The previous check's thread has handed over its report and is ending.
  if (m_checkThread.joinable()) m_checkThread.join();
  SCheckRequest request{m_link.Mode(), m_link.FixMode(), m_options.fixedPort};
  request.cancel = &m_bCheckCancel;
  if (request.mode != ModeNone && m_link.Identified() && m_link.MonitorRunning()) {
    // The monitor hears the device's answers already: its state is the
    // answer, and the link the user sees is not disturbed.
    SCheckReport report;
    report.ok = true;
    report.findings.push_back(AnsweredFinding(request.mode, request.fixMode, m_link.m_serial.OpenedPath(), ""));
    m_handOver.Post([this, report = std::move(report), done = std::move(done)] { EndOfCheck(report, done); });
    return true;
  }
  m_checkThread = std::thread([this, request, done = std::move(done)]() mutable { RunCheck(request, std::move(done)); });
  return true;
}

void CWindowSession::RunCheck(SCheckRequest request, std::function<void(const SCheckReport&)> done) {
  // The check opens the port itself: the monitor lets it go first, and
  // comes back after only if it ran.
  const bool monitorRan = m_link.MonitorRunning();
  m_link.m_serial.ClosePort();
  m_link.StopMonitor();
  m_link.m_serial.ClosePort();
  SCheckReport report = RunConnectionCheck(request);
  if (monitorRan && !m_bCheckCancel.load()) m_link.StartMonitor();
  m_handOver.Post([this, report = std::move(report), done = std::move(done)] { EndOfCheck(report, done); });
}

// On the window thread: the report goes to the dialog, and stays for the
// next bug report.
void CWindowSession::EndOfCheck(const SCheckReport& report, const std::function<void(const SCheckReport&)>& done) {
  m_bCheckRunning = false;
  m_lastCheck = report;
  done(report);
}

// Cuts a running check short and waits for its thread.
void CWindowSession::EndCheck() {
  m_bCheckCancel = true;
  if (m_checkThread.joinable()) m_checkThread.join();
  m_bCheckRunning = false;
}

void CWindowSession::RefreshDeviceView() {
  NoteFirmwareAfter();
  m_handOver.Run([this] { m_window.RefreshDeviceView(); });
}

// The first identification after a completed run names what the device now
// holds. The monitor resumes before the run's row is closed, so that
// identification may come first: both the monitor's refresh and the run's end
// ask, and whichever sees the row waiting and the device identified afresh
// writes it.
void CWindowSession::NoteFirmwareAfter() {
  if (m_recorder && m_recorder->AwaitsFirmwareAfter() && m_link.IdentifiedAfresh()) {
    m_recorder->SetFirmwareAfter(m_link.Identity().m_strFwName);
    m_handOver.Post([this] { TellHistoryFault(); });
  }
}

std::optional<std::u16string> CWindowSession::SelectedFirmware(FirmwareList list) {
  std::optional<std::u16string> entry;
  m_handOver.Run([&] { entry = m_window.SelectedFirmware(list); });
  return entry;
}

void CWindowSession::SetStatusText(const std::u16string& text) {
  m_handOver.Run([&] { m_controls.SetStatusText(text); });
}

void CWindowSession::OnMonitorPass() {
  if (!m_offer.Due(m_link.Mode(), m_link.FixMode(), m_link.Identified(), m_updater.WorkerRunning())) return;
  m_handOver.Post([this] {
    // The state may have moved on while the offer waited for the window thread.
    if (!m_updater.WorkerRunning()) m_window.OfferConnectionCheck();
  });
}

MessageAnswer CWindowSession::MessageBox(const std::u16string& text, const std::u16string& caption,
                                         MessageIcon icon, MessageButtons buttons) {
  MessageAnswer answer = buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
  m_handOver.Run([&] { answer = m_controls.MessageBox(text, caption, icon, buttons); });
  return answer;
}

std::vector<SHistoryRow> CWindowSession::RecentUpdates(std::size_t limit) {
  if (m_historyDir.empty()) return {};
  CUpdateHistory history(m_historyDir);
  return history.Recent(limit);
}

void CWindowSession::StartBugReport(std::filesystem::path zip,
                                    std::function<void(const std::u16string& error)> done) {
  if (m_reportThread.joinable()) m_reportThread.join();
  SBugReportInput input;
  input.databaseVersion = m_window.DbVersion().m_strDbVersion;
  input.historyDir = m_historyDir;
  if (m_lastCheck) input.checkFindings = CheckReportJson(*m_lastCheck).dump(2);
  m_reportThread = std::thread([this, zip = std::move(zip), done = std::move(done), input = std::move(input)]() mutable {
    ListSerialPorts(input.ports);
    const std::u16string error = WriteBugReport(zip, input);
    m_handOver.Post([done, error] { done(error); });
  });
}

// The worker's last call. Posted, not waited for: shutdown joins the worker
// on the thread that would have to serve the call.
void CWindowSession::OnUpdateEnded(const SUpdateResult& /*result*/) {
  NoteFirmwareAfter();
  m_handOver.Post([this] {
    m_window.OnUpdateEnded();
    TellHistoryFault();
  });
}

}  // namespace deza
