#include "update/FirmwareUpdater.h"

#include "link/AppPaths.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>

#include "link/AppPaths.h"
#include "link/Text.h"
#include "update/MmcBlockFile.h"
#include "update/MmcRecordFile.h"
#include "update/UpdateRules.h"
#include "update/XupFile.h"

namespace deza {

namespace {

// Update commands, their replies and limits (ms).
constexpr std::uint8_t kCmdStart = 0xD6;        // -> 0xD7: every update begins with it
constexpr std::uint8_t kReplyStart = 0xD7;
constexpr std::uint8_t kCmdCardSecond = 0xD7;   // -> 0xD8
constexpr std::uint8_t kReplyCardSecond = 0xD8;
constexpr std::uint8_t kCmdEscPrepare = 0x39;   // -> 0x61
constexpr std::uint8_t kReplyEscPrepare = 0x61;
constexpr std::uint8_t kCmdEscErase = 0x31;     // -> 0x01 once ready (type 2: the erase is done)
constexpr std::uint8_t kReplyEscErase = 0x01;
constexpr std::uint8_t kAckCard = 0x11;
constexpr std::uint8_t kAckEsc = 0x01;
// The card's two handshakes: 0xD6 and 0xD7, each tried three times.
constexpr int kCardHandshakeReplyMs = 1000;
constexpr int kCardHandshakeAttempts = 3;
// The ESC's start: tried five times with a short limit; it answers at once
// when it is listening.
constexpr int kEscStartReplyMs = 100;
constexpr int kEscStartAttempts = 5;
// 0x39 gets one attempt; the ESC of the erase update takes longer over it.
constexpr int kEscPrepareReplyMs = 100;
constexpr int kErasePrepareReplyMs = 1000;
constexpr int kEscPrepareAttempts = 1;
// 0x31 gets one attempt; the erase update's reply ends the flash erase.
constexpr int kEscReadyReplyMs = 1000;
constexpr int kFlashEraseReplyMs = 3000;
constexpr int kEscEraseAttempts = 1;
constexpr int kRecordEchoTimeoutMs = 2000;
constexpr int kRecordAckTimeoutMs = 2000;
constexpr int kRecordSends = 4;

constexpr char16_t kTextDataError[] = u"Update Error: Data transfer error!";
constexpr char16_t kTextNoAck[] = u"Update Error: Data transfer no ack!";
constexpr char16_t kTextCountError[] = u"Update Error: transfer bytes number error!";
constexpr char16_t kTextTimeoverD6[] = u"Update Error: TX=0xd6, TX Timeover!";
constexpr char16_t kTextStopped[] = u"Update stopped by the user before the end!";

// Windows opens files by their UTF-16 names (an 8-bit name would go through
// the ANSI code page); elsewhere file names are UTF-8.
std::filesystem::path FsPath(const std::u16string& path) {
#ifdef _WIN32
  return std::filesystem::path(std::wstring(path.begin(), path.end()));
#else
  return std::filesystem::path(ToUtf8(path));
#endif
}

bool FileExists(const std::u16string& path) {
  std::error_code ec;
  return std::filesystem::exists(FsPath(path), ec);
}

// A list entry names a file inside the firmware folder, never a path out of
// it: no separator of any platform (the database is the same everywhere), and
// no NUL, which would end the name early on its way to the system.
bool IsPlainFileName(const std::u16string& name) {
  return name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string::npos && name != u".." &&
         name != u".";
}


}  // namespace

CFirmwareUpdater::CFirmwareUpdater(CDezaLink& link, IUpdateUi& ui, std::u16string appDir,
                                   std::u16string appName)
    : m_link(link),
      m_ui(ui),
      m_strAppDir(std::move(appDir)),
      m_strAppName(std::move(appName)),
      m_strFirmwareDir(m_strAppDir + kFirmwareFolder) {}

CFirmwareUpdater::~CFirmwareUpdater() { WaitForWorker(); }

bool CFirmwareUpdater::StartUpdate() {
  std::lock_guard lock(m_workerMutex);
  if (m_bUpdateIdle == 0) return false;
  // The last worker is idle but may still be telling its end, perhaps to the
  // very caller: it is joined once it has returned, never waited for here.
  if (m_pUpdateThread.joinable()) m_endedWorkers.push_back({std::move(m_pUpdateThread), m_workerReturned});
  std::erase_if(m_endedWorkers, [](EndedWorker& w) {
    if (!w.returned->load() || w.thread.get_id() == std::this_thread::get_id()) return false;
    w.thread.join();
    return true;
  });
  m_bUpdateIdle = 0;
  m_bAbort = false;
  m_workerReturned = std::make_shared<std::atomic<bool>>(false);
  m_pUpdateThread = std::thread([this, returned = m_workerReturned] {
    UpdateThreadProc();
    returned->store(true);
  });
  return true;
}

void CFirmwareUpdater::WaitForWorker() {
  // Joined without the lock held: a worker's OnUpdateEnded may start another
  // run, which is then waited for too.
  for (;;) {
    std::vector<EndedWorker> workers;
    {
      std::lock_guard lock(m_workerMutex);
      if (m_pUpdateThread.joinable()) m_endedWorkers.push_back({std::move(m_pUpdateThread), m_workerReturned});
      workers.swap(m_endedWorkers);
    }
    if (workers.empty()) return;
    for (EndedWorker& w : workers) {
      if (w.thread.get_id() == std::this_thread::get_id()) {
        w.thread.detach();  // asked from its own OnUpdateEnded: it is returning
      } else {
        w.thread.join();
      }
    }
  }
}

SUpdateResult CFirmwareUpdater::LastResult() const {
  std::lock_guard lock(m_resultMutex);
  return m_lastResult;
}

SUpdateResult CFirmwareUpdater::UpdateThreadProc() {
  SUpdateResult result;
  switch (m_link.Mode()) {
    case ModeEsc:
      result = m_link.Identity().m_strUpdateType == u"2" ? UpdateEscFirmwareWithErase() : UpdateEscFirmware();
      break;
    case ModeProgramCard:
      result = UpdateProgramCardFirmware();
      break;
    default:
      break;
  }
  {
    std::lock_guard lock(m_resultMutex);
    m_lastResult = result;
  }
  if (IRunObserver* observer = m_observer) observer->OnRunEnded(result);
  // Idle first, so that whoever hears of the end can start the next run.
  m_bUpdateIdle = 1;
  m_ui.OnUpdateEnded(result);
  return result;
}

std::u16string CFirmwareUpdater::MakeFirmwarePath(const std::u16string& item,
                                                  const std::u16string& ext) const {
  return m_strFirmwareDir + item + ext;
}

void CFirmwareUpdater::ReportProgress(std::uint32_t sent, std::uint32_t total,
                                      std::uint32_t& lastShown, DeviceMode mode) {
  SUpdateProgress progress;
  progress.sent = sent;
  progress.total = total;
  progress.percent = static_cast<std::uint32_t>(std::uint64_t{sent} * 100u / total);
  progress.percentChanged = progress.percent != lastShown;
  if (IRunObserver* observer = m_observer) observer->OnRunProgress(progress);
  m_ui.OnProgress(progress);
  if (!progress.percentChanged) return;
  lastShown = progress.percent;
  m_ui.SetStatusText(ProgressText(mode, progress.percent));
}

SUpdateResult CFirmwareUpdater::CompleteUpdate(const std::u16string& text) {
  m_ui.SetStatusText(text);
  std::this_thread::sleep_for(std::chrono::milliseconds(kCompletePauseMs));
  ResumeMonitor();
  return {UpdateOutcome::Completed, UpdateCheck::None, UpdateStep::None, text};
}

SUpdateResult CFirmwareUpdater::FailUpdate(const std::u16string& text, UpdateStep step, UpdateOutcome outcome) {
  m_ui.MessageBox(text, kAppTitle, MessageIcon::None, MessageButtons::Ok);
  ResumeMonitor();
  return {outcome, UpdateCheck::None, step, text};
}

void CFirmwareUpdater::StopMonitor() { m_link.StopMonitor(); }

void CFirmwareUpdater::TransferStarting(DeviceMode mode, const std::u16string& path, std::uint32_t total) {
  if (IRunObserver* observer = m_observer) observer->OnTransferStarting({mode, path, total});
}

void CFirmwareUpdater::ResumeMonitor() {
  m_link.RequestIdentification();
  m_link.StartMonitor();
}

SUpdateResult CFirmwareUpdater::RefuseUpdate(const std::u16string& text, const std::u16string& caption,
                                             UpdateCheck check) {
  m_ui.MessageBox(text, caption, MessageIcon::Error, MessageButtons::Ok);
  return {UpdateOutcome::Refused, check, UpdateStep::None, text};
}

SUpdateResult CFirmwareUpdater::RefuseFile(const FirmwareCheck& check, const std::u16string& caption) {
  return RefuseUpdate(check.message, caption, check.unreadable ? UpdateCheck::FileUnopened : UpdateCheck::FileContent);
}

bool CFirmwareUpdater::Handshake(std::uint8_t cmd, std::uint8_t reply, int timeoutMs, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (m_link.m_serial.SendCommand(cmd, 1, timeoutMs, {reply}) == ExchangeResult::Replied) return true;
  }
  return false;
}

// One record or block: written, its echo read back into a buffer of its own,
// then the acknowledgement. A retry always sends the file's bytes again, never
// the echo; an echo that differs from what was sent means the wire changed
// the record, so an acknowledgement of it cannot be trusted.
CFirmwareUpdater::SendOutcome CFirmwareUpdater::SendRecord(const std::uint8_t* data, unsigned len,
                                                           std::uint8_t ack) {
  // The serial primitives count in one byte: a longer record would be cut
  // modulo 256 on the wire, so it is refused before a byte goes out.
  if (len == 0 || len > kMaxRecordBytes) return SendOutcome::WriteOrEchoFailed;
  std::uint8_t echo[kMaxRecordBytes];
  CSerialChannel& serial = m_link.m_serial;
  for (int attempt = 1; attempt <= kRecordSends; ++attempt) {
    if (m_bAbort) return SendOutcome::Aborted;
    if (!serial.WriteBytes(data, len)) return SendOutcome::WriteOrEchoFailed;
    if (!serial.ReadEcho(echo, len, kRecordEchoTimeoutMs)) return SendOutcome::WriteOrEchoFailed;
    const bool faithful = std::memcmp(echo, data, len) == 0;
    if (serial.ReadBytes(serial.m_rxBuf, 1, kRecordAckTimeoutMs) && serial.m_rxBuf[0] == ack) {
      return faithful ? SendOutcome::Acknowledged : SendOutcome::CorruptedButAcked;
    }
  }
  return SendOutcome::NoAck;
}

std::optional<std::u16string> CFirmwareUpdater::ExistingFirmware(FirmwareList list,
                                                                 const char16_t* connectionError,
                                                                 DeviceMode mode, const char16_t* selectPrompt,
                                                                 SUpdateResult& refusal) {
  if (m_link.Mode() != mode || !m_link.Identified()) {
    refusal = RefuseUpdate(connectionError, kAppTitle, UpdateCheck::Connection);
    return std::nullopt;
  }
  const std::optional<std::u16string> item = m_ui.SelectedFirmware(list);
  if (!item) {
    refusal = RefuseUpdate(selectPrompt, kAppTitle, UpdateCheck::Selection);
    return std::nullopt;
  }
  const std::u16string path = MakeFirmwarePath(*item, std::u16string(FirmwareExtension(mode)));
  if (!IsPlainFileName(*item) || !FileExists(path)) {
    refusal = RefuseUpdate(kTextNoFirmwareFile, kAppTitle, UpdateCheck::FileMissing);
    return std::nullopt;
  }
  if (IRunObserver* observer = m_observer) observer->OnFirmwareChosen(path);
  return path;
}

std::optional<SUpdateResult> CFirmwareUpdater::FailUnlessAcknowledged(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::Acknowledged:
      return std::nullopt;
    case SendOutcome::NoAck:
      return FailUpdate(kTextNoAck, UpdateStep::RecordNoAck);
    case SendOutcome::Aborted:
      return FailUpdate(kTextStopped, UpdateStep::None, UpdateOutcome::Stopped);
    case SendOutcome::WriteOrEchoFailed:
    case SendOutcome::CorruptedButAcked:
      return FailUpdate(kTextDataError, UpdateStep::RecordTransfer);
  }
  return FailUpdate(kTextDataError, UpdateStep::RecordTransfer);
}

std::optional<SUpdateResult> CFirmwareUpdater::FailOnSourceFault(SourceFault fault) {
  switch (fault) {
    case SourceFault::None:
      return std::nullopt;
    case SourceFault::Unreadable:
      return FailUpdate(std::u16string(kTextReadFileError), UpdateStep::FileReopen);
    case SourceFault::Malformed:
      return FailUpdate(std::u16string(kTextFileFormatError), UpdateStep::RecordContent);
    case SourceFault::SizeChanged:
      return FailUpdate(kTextCountError, UpdateStep::ByteCount);
  }
  return FailUpdate(kTextCountError, UpdateStep::ByteCount);
}

// Each record follows the acknowledgement of the one before at once, without
// a purge or a pause. A fault of the source is told before the count, which
// it would spoil anyway; the count then catches a file that changed without
// breaking a record.
SUpdateResult CFirmwareUpdater::SendRecords(IRecordSource& source, const RecordProtocol& protocol) {
  const std::uint32_t total = source.Total();
  std::uint32_t sent = 0;
  std::uint32_t lastShown = 0;
  for (std::span<const std::uint8_t> record = source.Next(); !record.empty(); record = source.Next()) {
    const auto len = static_cast<unsigned>(record.size());
    if (auto failed = FailUnlessAcknowledged(SendRecord(record.data(), len, protocol.ack))) return *failed;
    sent += len;
    ReportProgress(sent, total, lastShown, protocol.mode);
  }
  if (auto failed = FailOnSourceFault(source.Fault())) return *failed;
  if (sent != total) return FailUpdate(kTextCountError, UpdateStep::ByteCount);
  return CompleteUpdate(protocol.complete);
}

SUpdateResult CFirmwareUpdater::UpdateProgramCardFirmware() {
  SUpdateResult refusal;
  const auto path = ExistingFirmware(FirmwareList::ProgramCard, u"Program Card Connection Error!",
                                     ModeProgramCard, u"Please select a Program Card firmware version!", refusal);
  if (!path) return refusal;
  // The whole image is decoded and its record chain checked before the card
  // is touched: a damaged file never reaches it.
  XupImage image;
  const FirmwareCheck check = ReadXupFile(FsPath(*path), image);
  if (!check.ok) return RefuseFile(check, kAppTitle);

  StopMonitor();
  TransferStarting(ModeProgramCard, *path, static_cast<std::uint32_t>(image.bytes.size()));
  m_link.m_serial.Purge();
  if (!Handshake(kCmdStart, kReplyStart, kCardHandshakeReplyMs, kCardHandshakeAttempts)) {
    return FailUpdate(kTextTimeoverD6, UpdateStep::StartHandshake);
  }
  if (!Handshake(kCmdCardSecond, kReplyCardSecond, kCardHandshakeReplyMs, kCardHandshakeAttempts)) {
    return FailUpdate(u"Update Error: TX=0xd7, TX Timeover!", UpdateStep::CardHandshake);
  }
  XupRecordSource records(image);
  return SendRecords(records, {kAckCard, ModeProgramCard, kCardComplete});
}

// Steps A and B of both ESC protocols; the failure that ended the run, if any.
std::optional<SUpdateResult> CFirmwareUpdater::PrepareEsc(int prepareReplyMs, const std::u16string& path,
                                                         std::uint32_t total) {
  StopMonitor();
  TransferStarting(ModeEsc, path, total);
  m_link.m_serial.Purge();
  if (!Handshake(kCmdStart, kReplyStart, kEscStartReplyMs, kEscStartAttempts)) {
    return FailUpdate(kTextTimeoverD6, UpdateStep::StartHandshake);
  }
  if (!Handshake(kCmdEscPrepare, kReplyEscPrepare, prepareReplyMs, kEscPrepareAttempts)) {
    return FailUpdate(u"Update Error: TX=0x39, TX Timeover!", UpdateStep::EscPrepare);
  }
  return std::nullopt;
}

SUpdateResult CFirmwareUpdater::UpdateEscFirmware() {
  SUpdateResult refusal;
  const auto path = ExistingFirmware(FirmwareList::EscFirmware, u"ESC Connection Error!", ModeEsc,
                                     u"Please select a ESC firmware version!", refusal);
  if (!path) return refusal;
  // Every line is checked in the sizing pass, so a malformed file is refused
  // before the ESC has taken a single record.
  const FirmwareCheck sized = SizeMmcRecordFile(FsPath(*path));
  if (!sized.ok) {
    return RefuseFile(sized, sized.empty ? m_strAppName : std::u16string(kAppTitle));
  }
  const auto total = static_cast<std::uint32_t>(sized.size);

  if (auto failed = PrepareEsc(kEscPrepareReplyMs, *path, total)) return *failed;
  if (!Handshake(kCmdEscErase, kReplyEscErase, kEscReadyReplyMs, kEscEraseAttempts)) {
    return FailUpdate(u"Update Error: TX=0x31, TX Timeover!", UpdateStep::EscErase);
  }
  FirmwareCheck check;
  auto reader = MmcRecordReader::Open(FsPath(*path), check);
  if (!reader) {
    // Shown like the first opening's failure, with the error icon, but the
    // ESC has been prepared: the monitor is resumed after it.
    m_ui.MessageBox(std::u16string(kTextReadFileError), kAppTitle, MessageIcon::Error, MessageButtons::Ok);
    ResumeMonitor();
    return {UpdateOutcome::TransferFailed, UpdateCheck::None, UpdateStep::FileReopen,
            std::u16string(kTextReadFileError)};
  }
  // The file may have changed since it was sized: the source and the count
  // tell.
  MmcRecordSource records(std::move(reader), total);
  return SendRecords(records, {kAckEsc, ModeEsc, kEscComplete});
}

SUpdateResult CFirmwareUpdater::UpdateEscFirmwareWithErase() {
  SUpdateResult refusal;
  const auto path = ExistingFirmware(FirmwareList::EscFirmware, u"ESC Connection Error!", ModeEsc,
                                     u"Please select a ESC firmware version!", refusal);
  if (!path) return refusal;
  MmcBlockFile file;
  const FirmwareCheck check = file.Open(FsPath(*path));
  if (!check.ok) return RefuseFile(check, m_strAppName);

  if (auto failed = PrepareEsc(kErasePrepareReplyMs, *path, static_cast<std::uint32_t>(file.length()))) {
    return *failed;
  }
  // The ESC answers 0x31 once its flash is erased.
  switch (m_link.m_serial.SendCommand(kCmdEscErase, 1, kFlashEraseReplyMs, {kReplyEscErase})) {
    case ExchangeResult::DezaError:
      return FailUpdate(u"Update Error: TX=0x31, TX Timeover!", UpdateStep::EscErase);
    case ExchangeResult::NoReply:
      return FailUpdate(u"Flash erase timeout!", UpdateStep::FlashErase);
    case ExchangeResult::Replied:
      break;
  }
  MmcBlockSource blocks(std::move(file));
  return SendRecords(blocks, {kAckEsc, ModeEsc, kEscComplete});
}

}  // namespace deza
