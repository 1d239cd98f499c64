/*
 * Records each update run in the history while it happens. OnFirmwareChosen or OnTransferStarting
 * starts a row from what the link and the product database report. OnTransferStarting also hashes
 * the file, opens a wire trace and inserts the row as "interrupted", so a killed process still
 * leaves that row. During the transfer OnRunProgress stores the byte count in an atomic, and the
 * trace's writing thread copies it into the row at most once a second. OnRunEnded closes the
 * trace, writes the outcome and prunes old traces. SetFirmwareAfter then completes a finished row.
 * History faults never stop a run: the first one is kept for TakeFaultNotice. Row state is under
 * State::mutex, and the trace pointer has its own mutex, so OnWire never takes the row's.
 */
#include "history/UpdateRecorder.h"

#include <atomic>
#include <chrono>
#include <random>

#include "history/Sha256.h"
#include "history/TraceFile.h"
#include "link/AppPaths.h"
#include "link/Text.h"

namespace deza {

namespace {

// bytes_sent of a running transfer goes to the row at most this often, so
// that a run cut off says how far it got without a write per record.
constexpr std::chrono::milliseconds kProgressRowPeriod{1000};

// None maps to an empty text; the return after the switch covers values outside the enum.
std::u16string CheckName(UpdateCheck check) {
  switch (check) {
    case UpdateCheck::None: return u"";
    case UpdateCheck::Connection: return u"connection";
    case UpdateCheck::Selection: return u"selection";
    case UpdateCheck::FileMissing: return u"file_missing";
    case UpdateCheck::FileUnopened: return u"file_unopened";
    case UpdateCheck::FileContent: return u"file_content";
  }
  return u"";
}

std::u16string StepName(UpdateStep step) {
  switch (step) {
    case UpdateStep::None: return u"";
    case UpdateStep::StartHandshake: return u"start_handshake";
    case UpdateStep::CardHandshake: return u"card_handshake";
    case UpdateStep::EscPrepare: return u"esc_prepare";
    case UpdateStep::EscErase: return u"esc_erase";
    case UpdateStep::FlashErase: return u"flash_erase";
    case UpdateStep::FileReopen: return u"file_reopen";
    case UpdateStep::RecordContent: return u"record_content";
    case UpdateStep::RecordTransfer: return u"record_transfer";
    case UpdateStep::RecordNoAck: return u"record_no_ack";
    case UpdateStep::ByteCount: return u"byte_count";
  }
  return u"";
}

// NothingRun gives an empty text; OnRunEnded returns before using it for that outcome.
std::u16string OutcomeName(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::Completed: return kOutcomeCompleted;
    case UpdateOutcome::Refused: return kOutcomeRefused;
    case UpdateOutcome::TransferFailed: return kOutcomeFailed;
    case UpdateOutcome::Stopped: return kOutcomeStopped;
    case UpdateOutcome::NothingRun: break;
  }
  return u"";
}

std::u16string FileNameOf(const std::u16string& path) {
  // The text after the last character in kPathSeparators; a path with no separator is returned
  // whole.
  const std::size_t cut = path.find_last_of(kPathSeparators);
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

std::filesystem::path FsPath(const std::u16string& path) {
#ifdef _WIN32
  // Each char16_t is widened to a wchar_t unit; elsewhere the text is converted to UTF-8.
  return std::filesystem::path(std::wstring(path.begin(), path.end()));
#else
  return std::filesystem::path(ToUtf8(path));
#endif
}

// "trace-2026-12-13T031000Z-4f1a.txt": sorted by time; the random part keeps
// two copies of the program that start in the same second apart.
std::u16string TraceFileName(const std::u16string& started) {
  std::u16string stamp;
  for (char16_t c : started) {
    // Drops every ':' and '-' from the start time.
    if (c != u':' && c != u'-') stamp += c;
  }
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::random_device random;
  const unsigned tag = random();
  std::u16string suffix;
  // Shifts 12, 8, 4 and 0 give four hex digits from the low 16 bits: a tag of 0x12345 gives
  // "2345".
  for (int shift = 12; shift >= 0; shift -= 4) suffix += kDigits[(tag >> shift) & 0xF];
  return u"trace-" + stamp + u"-" + suffix + u".txt";
}

}  // namespace

// The port list as the bridge search read it: "usb#vid_10c4&pid_ea60#<serial>#..."
// on both platforms, "0" where the bridge reports no serial number.
std::u16string UsbSerialOf(const std::vector<SSerInfo>& ports, const std::string& openedPath) {
  // The port name is the opened path after its last '/' or '\': "/dev/ttyUSB0" gives "ttyUSB0".
  const std::size_t slash = openedPath.find_last_of("/\\");
  const std::u16string portName = FromUtf8(slash == std::string::npos ? openedPath : openedPath.substr(slash + 1));
  if (portName.empty()) return {};
  for (const SSerInfo& port : ports) {
    const std::u16string& friendly = port.strFriendlyName;
    const std::u16string tail = u"(" + portName + u")";
    // Only a port whose friendly name ends in "(ttyUSB0)" matches that name.
    if (friendly.size() < tail.size() || friendly.compare(friendly.size() - tail.size(), tail.size(), tail) != 0) {
      continue;
    }
    const std::u16string& path = port.strDevicePath;
    const std::size_t first = path.find(u'#');
    // The serial lies between the second and third '#', or runs to the end when there is no third:
    // "usb#vid_10c4&pid_ea60#ABC#x" gives "ABC".
    const std::size_t second = first == std::u16string::npos ? first : path.find(u'#', first + 1);
    // The first matching port decides the result; one with fewer than two '#' gives no serial.
    if (second == std::u16string::npos) return {};
    const std::size_t third = path.find(u'#', second + 1);
    std::u16string serial = path.substr(second + 1, third == std::u16string::npos ? third : third - second - 1);
    return serial == u"0" ? std::u16string() : serial;
  }
  return {};
}

struct CUpdateRecorder::State {
  State(std::filesystem::path folder, std::u16string frontEnd, CDezaLink& link, ProductDb& db, IWireTrace* also)
      : history(std::move(folder)), frontEnd(std::move(frontEnd)), link(link), db(db), also(also) {}

  CUpdateHistory history;  // under mutex
  const std::u16string frontEnd;
  CDezaLink& link;
  ProductDb& db;
  IWireTrace* const also;

  std::mutex mutex;
  SHistoryRow row;          // the run being recorded
  bool running = false;     // a row is being gathered
  bool inserted = false;    // ... and is in the history as `interrupted`
  // Set for a completed run whose row is in the history, until SetFirmwareAfter fills
  // firmware_after.
  bool awaitsAfter = false;
  std::int64_t lastCompleted = 0;
  std::optional<std::u16string> notice;
  // Once a notice has been taken, no later fault is kept.
  bool told = false;
  std::chrono::steady_clock::time_point lastProgressWrite;
  std::int64_t progressWritten = 0;

  // Written by OnRunProgress and read by the trace's writing thread, both without the mutex.
  std::atomic<std::int64_t> bytesSent{0};
  std::mutex traceMutex;  // guards the pointer against the close at the run's end
  std::unique_ptr<CTraceFile> trace;
  // Lets OnWire skip traceMutex when no trace is open.
  std::atomic<bool> tracing{false};

  // Everything the link and the database say about the run before it starts.
  void Describe() {
    // Starts from an empty row, so the id of any earlier run is cleared.
    row = SHistoryRow{};
    row.started = UtcNow();
    row.front_end = frontEnd;
    row.program_version = FromUtf8(DEZA_VERSION);
    SDbVersion version;
    db.ReadDbVersion(version);
    row.database_version = version.m_strDbVersion;
    row.os = OsDescription();
    row.port = FromUtf8(link.m_serial.OpenedPath());
    const DeviceMode mode = link.Mode();
    row.device = mode == ModeEsc ? u"esc" : mode == ModeProgramCard ? u"card" : u"";
    row.fix_mode = mode == ModeEsc && link.FixMode();
    const SIdentity id = link.Identity();
    row.hardware_model = id.m_strHwModel;
    if (!id.m_strFwName.empty()) {
      // "name (file)", or the name alone when no file is known; left empty when no name is known.
      row.firmware_before = id.m_strFwFile.empty() ? id.m_strFwName : id.m_strFwName + u" (" + id.m_strFwFile + u")";
    }
    row.update_type = id.m_strUpdateType;
    // Stays so until OnRunEnded overwrites it, and is what a killed run leaves behind.
    row.outcome = kOutcomeInterrupted;
  }

  // Keeps the first fault to be told once; the update goes on regardless.
  void NoteFault() {
    // Asked first, so the rename is reported even after a successful retry has cleared the fault.
    if (auto aside = history.TakeMovedAside()) {
      const std::u8string text = aside->u8string();
      if (!notice && !told) {
        notice = u"The update history was damaged; it has been moved aside to " +
                 FromUtf8(std::string(text.begin(), text.end())) + u" and a new one started.";
      }
    }
    if (!history.Fault().empty() && !notice && !told) {
      notice = u"The update history could not be written: " + history.Fault();
    }
  }

  void Insert() {
    const auto id = history.Insert(row);
    if (id) row.id = *id;
    // A failed insert leaves inserted false, so OnRunEnded tries to insert the row again.
    inserted = id.has_value();
    NoteFault();
  }

  // Completed runs keep their trace while they are among the newest
  // kTracesKept; a run that did not complete keeps its trace for good.
  void PruneTraces() {
    // Recent(0) lists every row, newest first, so indexes from kTracesKept on are the older runs.
    // Removal errors are ignored.
    const std::vector<SHistoryRow> rows = history.Recent(0);
    for (std::size_t i = kTracesKept; i < rows.size(); ++i) {
      if (rows[i].outcome != kOutcomeCompleted || rows[i].trace.empty()) continue;
      std::error_code ec;
      std::filesystem::remove(history.Folder() / FsPath(rows[i].trace), ec);
    }
  }

  // On the trace's writing thread: how far a running transfer has got.
  void WriteProgress() {
    // The atomic is read before locking; the value may lag the transfer slightly.
    const std::int64_t sent = bytesSent;
    std::lock_guard lock(mutex);
    if (!running || !inserted || sent == progressWritten) return;
    const auto now = std::chrono::steady_clock::now();
    // With the 50 ms write period, about one tick in twenty passes this check.
    if (now - lastProgressWrite < kProgressRowPeriod) return;
    lastProgressWrite = now;
    progressWritten = sent;
    row.bytes_sent = sent;
    history.Update(row);
  }

  void CloseTrace() {
    tracing = false;
    std::unique_ptr<CTraceFile> closing;
    {
      std::lock_guard lock(traceMutex);
      closing = std::move(trace);
    }
    // Called outside both locks: Close joins the writer, whose tick takes mutex, so calling it
    // with mutex held could block for good.
    if (closing) closing->Close();  // joins the writer, which may take `mutex`
  }
};

CUpdateRecorder::CUpdateRecorder(std::filesystem::path folder, std::u16string frontEnd, CDezaLink& link,
                                 ProductDb& db, IWireTrace* also)
    : m(std::make_unique<State>(std::move(folder), std::move(frontEnd), link, db, also)) {}

// The trace is closed first, so its writer, whose tick uses State, stops before State is
// destroyed.
CUpdateRecorder::~CUpdateRecorder() { m->CloseTrace(); }

void CUpdateRecorder::OnFirmwareChosen(const std::u16string& firmwarePath) {
  std::lock_guard lock(m->mutex);
  m->Describe();
  m->running = true;
  // The row is not written yet; it reaches the history at the transfer's start or at the run's
  // end.
  m->inserted = false;
  m->row.firmware_file = FileNameOf(firmwarePath);
}

void CUpdateRecorder::OnTransferStarting(const STransferStart& start) {
  {
    std::lock_guard lock(m->mutex);
    // A transfer without a prior choice starts its row here.
    if (!m->running) {
      m->Describe();
      m->running = true;
    }
    SHistoryRow& row = m->row;
    // The monitor has stopped: the port list is the bridge search's last.
    row.port = FromUtf8(m->link.m_serial.OpenedPath());
    row.usb_serial = UsbSerialOf(m->link.m_serial.m_arrSerInfo, m->link.m_serial.OpenedPath());
    row.firmware_file = FileNameOf(start.firmwarePath);
    // An unreadable file leaves the size at 0 and the hash empty.
    if (auto digest = DigestFile(FsPath(start.firmwarePath))) {
      row.firmware_size = static_cast<std::int64_t>(digest->size);
      row.firmware_sha256 = FromUtf8(digest->sha256);
    }
    row.bytes_total = start.total;
    row.bytes_sent = 0;
    m->bytesSent = 0;
    m->progressWritten = 0;
    m->lastProgressWrite = std::chrono::steady_clock::now();
    row.trace = TraceFileName(row.started);
    std::error_code ec;
    std::filesystem::create_directories(m->history.Folder(), ec);
    // The tick holds a raw State pointer; CloseTrace ends the writer before State goes away.
    auto trace = CTraceFile::Create(m->history.Folder() / FsPath(row.trace), [state = m.get()] {
      state->WriteProgress();
    });
    // Without a trace the row names no trace file.
    if (!trace) row.trace.clear();
    // The trace's writer is already running, but its tick waits on the mutex held here. It
    // therefore first sees the row with inserted already set.
    m->Insert();
    std::lock_guard traceLock(m->traceMutex);
    m->trace = std::move(trace);
  }
  // Set after both locks are released; OnWire records nothing before this.
  m->tracing = m->trace != nullptr;
}

void CUpdateRecorder::OnRunProgress(const SUpdateProgress& progress) { m->bytesSent = progress.sent; }

void CUpdateRecorder::OnRunEnded(const SUpdateResult& result) {
  m->CloseTrace();
  std::lock_guard lock(m->mutex);
  // Nothing ran: the row is dropped without being written.
  if (result.outcome == UpdateOutcome::NothingRun) {
    m->running = false;
    return;
  }
  if (!m->running) {
    // Refused before a file was chosen: the row of the run before is done.
    m->Describe();
    m->inserted = false;
  }
  SHistoryRow& row = m->row;
  row.ended = UtcNow();
  row.outcome = OutcomeName(result.outcome);
  row.check = CheckName(result.check);
  row.step = StepName(result.step);
  row.message = result.text;
  // The last count reported by OnRunProgress.
  row.bytes_sent = m->bytesSent;
  if (m->inserted) {
    m->history.Update(row);
    m->NoteFault();
  } else {
    m->Insert();
  }
  m->running = false;
  m->awaitsAfter = result.outcome == UpdateOutcome::Completed && m->inserted;
  m->lastCompleted = m->awaitsAfter ? row.id : 0;
  // Old traces are pruned only after the row has reached the history.
  if (m->inserted) m->PruneTraces();
}

void CUpdateRecorder::OnWire(WireDirection dir, const std::uint8_t* data, std::size_t n, bool echo) {
  // The extra trace gets every event, whether or not a trace file is open.
  if (m->also) m->also->OnWire(dir, data, n, echo);
  if (!m->tracing) return;
  std::lock_guard lock(m->traceMutex);
  if (m->trace) m->trace->OnWire(dir, data, n, echo);
}

void CUpdateRecorder::SetFirmwareAfter(const std::u16string& name) {
  std::lock_guard lock(m->mutex);
  // Acts once per completed run; later calls change nothing.
  if (!m->awaitsAfter) return;
  m->awaitsAfter = false;
  m->row.firmware_after = name;
  m->history.Update(m->row);
  m->NoteFault();
}

bool CUpdateRecorder::AwaitsFirmwareAfter() const {
  std::lock_guard lock(m->mutex);
  return m->awaitsAfter;
}

std::optional<std::u16string> CUpdateRecorder::TakeFaultNotice() {
  std::lock_guard lock(m->mutex);
  if (!m->notice) return std::nullopt;
  m->told = true;
  // Returns the notice and empties it, so it is told once.
  return std::exchange(m->notice, std::nullopt);
}

std::optional<std::u16string> RecoveryAdvice(CUpdateHistory& history, DeviceMode mode) {
  // Other modes get no advice.
  const char16_t* kind = mode == ModeEsc ? u"esc" : mode == ModeProgramCard ? u"card" : nullptr;
  if (!kind) return std::nullopt;
  // A refusal never touched the device: the run before it tells its state.
  for (const SHistoryRow& row : history.Recent(0)) {
    // The newest row for the same device decides, refusals skipped. A completed newest run gives
    // no advice.
    if (row.device != kind || row.outcome == kOutcomeRefused) continue;
    // A stopped run (a second Ctrl-C, the console closed, the session ended)
    // leaves the device as half-written as a failed one.
    const std::u16string how = row.outcome == kOutcomeInterrupted ? u"was cut off"
                               : row.outcome == kOutcomeFailed    ? u"failed"
                               : row.outcome == kOutcomeStopped   ? u"was stopped"
                                                                  : u"";
    if (how.empty()) return std::nullopt;
    // Without a recorded file name the advice says "the firmware".
    const std::u16string file = row.firmware_file.empty() ? u"the firmware" : row.firmware_file;
    if (mode == ModeEsc) {
      return u"The last ESC update (" + row.started + u") " + how + u" while " + file +
             u" was being written. Keep the ESC connected and powered, choose Device > Fix Mode and flash " +
             file + u" again.";
    }
    return u"The last Program Card update (" + row.started + u") " + how + u" while " + file +
           u" was being written. Keep the Program Card connected and powered and flash " + file + u" again.";
  }
  return std::nullopt;
}

}  // namespace deza
