// The per-user update history: one SQLite row per update run, kept in the
// user's data folder so that a failed or cut-off update leaves a record of
// what was written, when and how far it got. Both front ends write through
// this store; it never stops or fails an update, it only reports that it
// could not write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace deza {

// One update run. Texts are as stored; times are UTC, ISO 8601
// ("2026-12-13T03:10:00Z"); an empty text is a field the run did not reach.
struct SHistoryRow {
  std::int64_t id = 0;
  std::u16string started;
  std::u16string ended;
  std::u16string front_end;  // "window" or "cli"
  std::u16string program_version;
  std::u16string database_version;
  std::u16string os;
  std::u16string port;
  std::u16string usb_serial;  // the bridge's serial number where the system reports one
  std::u16string device;      // "esc" or "card"
  bool fix_mode = false;
  std::u16string hardware_model;
  std::u16string firmware_before;  // "name (file)" as identified before the update
  std::u16string firmware_file;    // the name as chosen
  std::int64_t firmware_size = 0;
  std::u16string firmware_sha256;  // lower-case hex
  std::u16string update_type;
  std::u16string outcome;  // completed, refused, failed, stopped, interrupted
  std::u16string check;    // the refusing check, for `refused`
  std::u16string step;     // the failing step, for `failed`
  std::u16string message;  // the text shown
  std::int64_t bytes_sent = 0;
  std::int64_t bytes_total = 0;
  std::u16string firmware_after;  // the name identified after a completed update
  std::u16string trace;           // file name of the run's wire trace in the history folder

  friend bool operator==(const SHistoryRow&, const SHistoryRow&) = default;
};

inline constexpr char16_t kOutcomeCompleted[] = u"completed";
inline constexpr char16_t kOutcomeRefused[] = u"refused";
inline constexpr char16_t kOutcomeFailed[] = u"failed";
inline constexpr char16_t kOutcomeStopped[] = u"stopped";
inline constexpr char16_t kOutcomeInterrupted[] = u"interrupted";

inline constexpr char kHistoryFileName[] = "history.db";

// Why the history could not be written or read, as the user is told it.
struct SHistoryFault {
  std::u16string reason;
};

class CUpdateHistory {
 public:
  explicit CUpdateHistory(std::filesystem::path folder);
  ~CUpdateHistory();
  CUpdateHistory(const CUpdateHistory&) = delete;
  CUpdateHistory& operator=(const CUpdateHistory&) = delete;

  const std::filesystem::path& Folder() const { return m_folder; }

  // Adds `row` and returns its id; nullopt with Fault() set when it could
  // not be written.
  std::optional<std::int64_t> Insert(const SHistoryRow& row);
  // Rewrites the row `row.id` as a whole, in one transaction.
  bool Update(const SHistoryRow& row);
  // Newest first; at most `limit` rows (0: all); only runs that did not
  // complete when `failedOnly`.
  std::vector<SHistoryRow> Recent(std::size_t limit, bool failedOnly = false);

  // The reason of the last failure, empty when the last call succeeded.
  const std::u16string& Fault() const { return m_fault; }
  // Where a damaged history file was moved, once, after it was found.
  std::optional<std::filesystem::path> TakeMovedAside();
  std::filesystem::path FilePath() const;

 private:
  bool Open();
  bool OpenOnce();
  bool CreateTable();
  void Close();
  bool Fail(const std::u16string& reason);
  bool FailFromDb(const char* what);
  void MoveAsideDamaged();

  std::filesystem::path m_folder;
  sqlite3* m_db = nullptr;
  std::u16string m_fault;
  std::filesystem::path m_movedAside;
  // A damaged file is moved aside by a write only: a reader (the guidance,
  // `deza history`) leaves it for the writer, who tells the user.
  bool m_writing = false;
};

// The folder of the history and its traces: $XDG_DATA_HOME/velbrook-deza or
// ~/.local/share/velbrook-deza; %LOCALAPPDATA%\Velbrook Vevaro ORSAN USB Deza.
// Empty when the system names no such folder. Not created here.
std::filesystem::path HistoryFolder();
// The operating system and its version, for the history and the bug report.
std::u16string OsDescription();
// The time now, UTC, ISO 8601: "2026-12-13T03:10:00Z".
std::u16string UtcNow();

}  // namespace deza
