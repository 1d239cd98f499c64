#include "update/FirmwareUpdater.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "deza/Text.h"
#include "update/MmcBlockFile.h"
#include "update/MmcRecordFile.h"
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
constexpr int kRecordEchoTimeoutMs = 2000;
constexpr int kRecordAckTimeoutMs = 2000;
constexpr int kRecordSends = 4;

constexpr char16_t kTextNoFile[] = u"The firmware file does not exist!";
constexpr char16_t kTextDataError[] = u"Update Error: Data transfer error!";
constexpr char16_t kTextNoAck[] = u"Update Error: Data transfer no ack!";
constexpr char16_t kTextCountError[] = u"Update Error: transfer bytes number error!";
constexpr char16_t kTextTimeoverD6[] = u"Update Error: TX=0xd6, TX Timeover!";
constexpr char16_t kTextStopped[] = u"Update stopped by the user before the end!";

std::filesystem::path FsPath(const std::u16string& path) { return std::filesystem::path(ToUtf8(path)); }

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
      m_strFirmwareDir(m_strAppDir + u"Firmware/") {}

CFirmwareUpdater::~CFirmwareUpdater() { WaitForWorker(); }

bool CFirmwareUpdater::StartUpdate() {
  std::lock_guard lock(m_workerMutex);
  if (m_bUpdateIdle == 0) return false;
  if (m_pUpdateThread.joinable()) m_pUpdateThread.join();  // the last worker has finished
  m_bUpdateIdle = 0;
  m_bAbort = false;
  m_pUpdateThread = std::thread([this] { UpdateThreadProc(); });
  return true;
}

void CFirmwareUpdater::WaitForWorker() {
  std::lock_guard lock(m_workerMutex);
  if (m_pUpdateThread.joinable()) m_pUpdateThread.join();
}

void CFirmwareUpdater::UpdateThreadProc() {
  m_bDeviceTouched = false;
  switch (m_link.m_nDeviceMode.load()) {
    case ModeEsc:
      if (m_link.Identity().m_strUpdateType == u"2") {
        UpdateEscFirmwareWithErase();
      } else {
        UpdateEscFirmware();
      }
      break;
    case ModeProgramCard:
      UpdateProgramCardFirmware();
      break;
    default:
      break;
  }
  m_bUpdateIdle = 1;
}

std::u16string CFirmwareUpdater::MakeFirmwarePath(const std::u16string& item,
                                                  const std::u16string& ext) const {
  return m_strFirmwareDir + item + ext;
}

void CFirmwareUpdater::ReportProgress(std::uint32_t sent, std::uint32_t total,
                                      std::uint32_t& lastShown, const char16_t* format) {
  m_ui.OnProgress(sent, total);
  const auto percent = static_cast<std::uint32_t>(std::uint64_t{sent} * 100u / total);
  if (percent == lastShown) return;
  lastShown = percent;
  // The formats hold one %d and one %%; the rest is plain text.
  std::u16string text;
  for (const char16_t* p = format; *p != u'\0'; ++p) {
    if (p[0] == u'%' && p[1] == u'd') {
      for (char c : std::to_string(percent)) text += static_cast<char16_t>(c);
      ++p;
    } else if (p[0] == u'%' && p[1] == u'%') {
      text += u'%';
      ++p;
    } else {
      text += *p;
    }
  }
  m_ui.SetStatusText(text);
}

void CFirmwareUpdater::CompleteUpdate(const std::u16string& text) {
  m_ui.SetStatusText(text);
  std::this_thread::sleep_for(std::chrono::milliseconds(kCompletePauseMs));
  ResumeMonitor();
}

void CFirmwareUpdater::FailUpdate(const std::u16string& text) {
  m_ui.MessageBox(text, kAppTitle, MessageIcon::None, MessageButtons::Ok);
  ResumeMonitor();
}

void CFirmwareUpdater::StopMonitor() {
  m_bDeviceTouched = true;
  m_link.StopMonitor();
}

void CFirmwareUpdater::ResumeMonitor() {
  m_link.m_bReidentify = 1;
  m_link.StartMonitor();
}

void CFirmwareUpdater::PrepError(const std::u16string& text, const std::u16string& caption) {
  m_ui.MessageBox(text, caption, MessageIcon::Error, MessageButtons::Ok);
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
                                                                 const char16_t* ext,
                                                                 const char16_t* connectionError,
                                                                 DeviceMode mode,
                                                                 const char16_t* selectPrompt) {
  if (m_link.m_nDeviceMode != mode || m_link.m_nDezaState != DezaIdentified) {
    PrepError(connectionError, kAppTitle);
    return std::nullopt;
  }
  const std::optional<std::u16string> item = m_ui.SelectedFirmware(list);
  if (!item) {
    PrepError(selectPrompt, kAppTitle);
    return std::nullopt;
  }
  const std::u16string path = MakeFirmwarePath(*item, ext);
  if (!IsPlainFileName(*item) || !FileExists(path)) {
    PrepError(kTextNoFile, kAppTitle);
    return std::nullopt;
  }
  return path;
}

// Ends a run whose record could not be delivered; true when it was.
bool CFirmwareUpdater::Delivered(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::Acknowledged:
      return true;
    case SendOutcome::NoAck:
      FailUpdate(kTextNoAck);
      return false;
    case SendOutcome::Aborted:
      FailUpdate(kTextStopped);
      return false;
    case SendOutcome::WriteOrEchoFailed:
    case SendOutcome::CorruptedButAcked:
      FailUpdate(kTextDataError);
      return false;
  }
  return false;
}

void CFirmwareUpdater::UpdateProgramCardFirmware() {
  const auto path = ExistingFirmware(FirmwareList::ProgramCard, u".xup",
                                     u"Program Card Connection Error!", ModeProgramCard,
                                     u"Please select a Program Card firmware version!");
  if (!path) return;
  // The whole image is decoded and its record chain checked before the card
  // is touched: a damaged file never reaches it.
  XupImage image;
  const FirmwareCheck check = ReadXupFile(FsPath(*path), image);
  if (!check.ok) {
    PrepError(check.message, kAppTitle);
    return;
  }

  StopMonitor();
  m_link.m_serial.Purge();
  if (!Handshake(kCmdStart, kReplyStart, 1000, 3)) return FailUpdate(kTextTimeoverD6);
  if (!Handshake(kCmdCardSecond, kReplyCardSecond, 1000, 3)) {
    return FailUpdate(u"Update Error: TX=0xd7, TX Timeover!");
  }
  const auto total = static_cast<std::uint32_t>(image.bytes.size());
  std::uint32_t sent = 0;
  std::uint32_t lastShown = 0;
  for (const XupRecord& record : image.records) {
    const auto len = static_cast<unsigned>(record.length);
    if (!Delivered(SendRecord(image.bytes.data() + record.offset, len, kAckCard))) return;
    sent += len;
    ReportProgress(sent, total, lastShown, kCardProgressFormat);
  }
  if (sent != total) return FailUpdate(kTextCountError);
  CompleteUpdate(kCardComplete);
}

// Steps A to C of both ESC protocols; false after the run has been ended.
bool CFirmwareUpdater::PrepareEsc(int prepareReplyMs) {
  StopMonitor();
  m_link.m_serial.Purge();
  if (!Handshake(kCmdStart, kReplyStart, 100, 5)) {
    FailUpdate(kTextTimeoverD6);
    return false;
  }
  if (!Handshake(kCmdEscPrepare, kReplyEscPrepare, prepareReplyMs, 1)) {
    FailUpdate(u"Update Error: TX=0x39, TX Timeover!");
    return false;
  }
  return true;
}

void CFirmwareUpdater::UpdateEscFirmware() {
  const auto path = ExistingFirmware(FirmwareList::EscFirmware, u".mmc", u"ESC Connection Error!",
                                     ModeEsc, u"Please select a ESC firmware version!");
  if (!path) return;
  // Every line is checked in the sizing pass, so a malformed file is refused
  // before the ESC has taken a single record.
  const FirmwareCheck sized = SizeMmcRecordFile(FsPath(*path));
  if (!sized.ok) {
    PrepError(sized.message, sized.message == kTextFileEmpty ? m_strAppName : std::u16string(kAppTitle));
    return;
  }
  const auto total = static_cast<std::uint32_t>(sized.size);

  if (!PrepareEsc(100)) return;
  if (!Handshake(kCmdEscErase, kReplyEscErase, 1000, 1)) {
    return FailUpdate(u"Update Error: TX=0x31, TX Timeover!");
  }
  FirmwareCheck check;
  const auto reader = MmcRecordReader::Open(FsPath(*path), check);
  if (!reader) {
    PrepError(std::u16string(kTextReadFileError), kAppTitle);
    ResumeMonitor();
    return;
  }
  std::uint32_t sent = 0;
  std::uint32_t lastShown = 0;
  MmcRecord record;
  while (reader->Next(record, check)) {
    const auto len = static_cast<unsigned>(record.size);
    if (!Delivered(SendRecord(record.bytes.data(), len, kAckEsc))) return;
    sent += len;
    ReportProgress(sent, total, lastShown, kEscProgressFormat);
  }
  // The file may have changed since it was sized.
  if (!check.ok) return FailUpdate(check.message);
  if (sent != total) return FailUpdate(kTextCountError);
  CompleteUpdate(kEscComplete);
}

void CFirmwareUpdater::UpdateEscFirmwareWithErase() {
  const auto path = ExistingFirmware(FirmwareList::EscFirmware, u".mmc", u"ESC Connection Error!",
                                     ModeEsc, u"Please select a ESC firmware version!");
  if (!path) return;
  MmcBlockFile file;
  const FirmwareCheck check = file.Open(FsPath(*path));
  if (!check.ok) {
    PrepError(check.message, m_strAppName);
    return;
  }
  const auto total = static_cast<std::uint32_t>(file.length());

  if (!PrepareEsc(1000)) return;
  // The ESC answers 0x31 once its flash is erased.
  switch (m_link.m_serial.SendCommand(kCmdEscErase, 1, 3000, {kReplyEscErase})) {
    case ExchangeResult::DezaError:
      return FailUpdate(u"Update Error: TX=0x31, TX Timeover!");
    case ExchangeResult::NoReply:
      return FailUpdate(u"Flash erase timeout!");
    case ExchangeResult::Replied:
      break;
  }
  std::uint32_t sent = 0;
  std::uint32_t lastShown = 0;
  MmcBlock block;
  // The ESC was prepared for the length measured before the monitor stopped:
  // a file that grew since then gets no block beyond it.
  std::uint32_t read = 0;
  for (std::uint32_t k = 0; k < total / kMmcBlockSize; ++k) {
    const std::size_t n = file.ReadBlock(block);
    read += static_cast<std::uint32_t>(n);
    // A short block means the file shrank under us; the ESC expects 24 bytes.
    if (n != kMmcBlockSize) break;
    if (!Delivered(SendRecord(block.data(), kMmcBlockSize, kAckEsc))) return;
    sent += kMmcBlockSize;
    ReportProgress(sent, total, lastShown, kEscProgressFormat);
  }
  // What the file holds beyond the measured length counts as read, so the
  // count check sees that the file changed.
  if (read == total) read += static_cast<std::uint32_t>(file.ReadBlock(block));
  file.Close();
  if (sent != total || read != total) return FailUpdate(kTextCountError);
  CompleteUpdate(kEscComplete);
}

}  // namespace deza
