/*
 * Stores one row per update run in an SQLite table named runs, in a file in the history folder.
 * Open creates the folder, the file and the table when needed, and reuses an open connection. Each
 * failure becomes a readable Fault text. When a write finds the file corrupt or not a database,
 * the file is renamed aside, and a single further attempt is made on a fresh file. Insert and
 * Update bind the 24 columns in kColumns order through BindRow, and Recent reads them back in the
 * same order with ReadRow. TakeMovedAside reports the rename once.
 */
#include "history/UpdateHistory.h"

#include <sqlite3.h>

#include <array>
#include <string_view>
#include <system_error>

#include "history/WallClock.h"
#include "link/Text.h"

namespace deza {

namespace {

// Two copies of the program may write at once; SQLite's lock is held for a
// few milliseconds per row, so a short wait settles it.
constexpr int kBusyTimeoutMs = 3000;

// Column order of every statement below.
constexpr char kColumns[] =
    "started, ended, front_end, program_version, database_version, os, port, usb_serial, device, "
    "fix_mode, hardware_model, firmware_before, firmware_file, firmware_size, firmware_sha256, "
    "update_type, outcome, \"check\", step, message, bytes_sent, bytes_total, firmware_after, trace";
// Must equal the number of names in kColumns: Placeholders, BindRow, ReadRow and the id parameter
// of Update (index kColumnCount + 1, that is 25) all depend on it.
constexpr int kColumnCount = 24;

constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS runs (id INTEGER PRIMARY KEY AUTOINCREMENT, started TEXT, ended TEXT, "
    "front_end TEXT, program_version TEXT, database_version TEXT, os TEXT, port TEXT, usb_serial TEXT, "
    "device TEXT, fix_mode INTEGER, hardware_model TEXT, firmware_before TEXT, firmware_file TEXT, "
    "firmware_size INTEGER, firmware_sha256 TEXT, update_type TEXT, outcome TEXT, \"check\" TEXT, "
    "step TEXT, message TEXT, bytes_sent INTEGER, bytes_total INTEGER, firmware_after TEXT, trace TEXT)";

// The statement is finalized when the Stmt leaves scope, early returns included.
struct StmtCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// Null on failure; the error stays on the connection for FailFromDb to read.
Stmt Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  return Stmt(stmt);
}

// The length is in bytes, as the 16-bit bind takes it. SQLITE_TRANSIENT makes SQLite copy the
// text, so the row need not outlive the step. An empty string binds as empty text, not NULL.
void BindText(sqlite3_stmt* stmt, int index, const std::u16string& text) {
  sqlite3_bind_text16(stmt, index, text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                      SQLITE_TRANSIENT);
}

// Parameter indexes start at 1 and follow kColumns: nine texts from started to device (1–9),
// fix_mode as 0 or 1 (10), and so on until trace at 24.
void BindRow(sqlite3_stmt* stmt, const SHistoryRow& r) {
  int i = 1;
  for (const std::u16string* text : {&r.started, &r.ended, &r.front_end, &r.program_version,
                                     &r.database_version, &r.os, &r.port, &r.usb_serial, &r.device}) {
    BindText(stmt, i++, *text);
  }
  sqlite3_bind_int(stmt, i++, r.fix_mode ? 1 : 0);
  BindText(stmt, i++, r.hardware_model);
  BindText(stmt, i++, r.firmware_before);
  BindText(stmt, i++, r.firmware_file);
  sqlite3_bind_int64(stmt, i++, r.firmware_size);
  for (const std::u16string* text : {&r.firmware_sha256, &r.update_type, &r.outcome, &r.check, &r.step,
                                     &r.message}) {
    BindText(stmt, i++, *text);
  }
  sqlite3_bind_int64(stmt, i++, r.bytes_sent);
  sqlite3_bind_int64(stmt, i++, r.bytes_total);
  BindText(stmt, i++, r.firmware_after);
  BindText(stmt, i++, r.trace);
}

// A NULL column gives an empty string. The byte count is halved to get char16_t units.
std::u16string ColumnText(sqlite3_stmt* stmt, int column) {
  const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt, column));
  if (!text) return {};
  return std::u16string(text, static_cast<std::size_t>(sqlite3_column_bytes16(stmt, column)) / sizeof(char16_t));
}

// Column 0 is the id from the "SELECT id, " prefix; the kColumns columns follow from 1.
SHistoryRow ReadRow(sqlite3_stmt* stmt) {
  SHistoryRow r;
  r.id = sqlite3_column_int64(stmt, 0);
  int c = 1;
  for (std::u16string* text : {&r.started, &r.ended, &r.front_end, &r.program_version, &r.database_version,
                               &r.os, &r.port, &r.usb_serial, &r.device}) {
    *text = ColumnText(stmt, c++);
  }
  r.fix_mode = sqlite3_column_int(stmt, c++) != 0;
  r.hardware_model = ColumnText(stmt, c++);
  r.firmware_before = ColumnText(stmt, c++);
  r.firmware_file = ColumnText(stmt, c++);
  r.firmware_size = sqlite3_column_int64(stmt, c++);
  for (std::u16string* text : {&r.firmware_sha256, &r.update_type, &r.outcome, &r.check, &r.step, &r.message}) {
    *text = ColumnText(stmt, c++);
  }
  r.bytes_sent = sqlite3_column_int64(stmt, c++);
  r.bytes_total = sqlite3_column_int64(stmt, c++);
  r.firmware_after = ColumnText(stmt, c++);
  r.trace = ColumnText(stmt, c++);
  return r;
}

// Masks an extended result code down to its primary code, so every extended variant of corrupt or
// not-a-database counts.
bool IsDamaged(int code) {
  code &= 0xFF;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

std::string Placeholders() {
  std::string text;
  // With kColumnCount of 3 this gives "?, ?, ?".
  for (int i = 0; i < kColumnCount; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

// Splits kColumns at each ", " and turns every name into "name = ?"; "check" keeps its quotes. On
// the last name find returns npos, substr takes the rest, and columns becomes empty, which ends
// the loop.
std::string Assignments() {
  std::string text;
  std::string_view columns(kColumns);
  bool first = true;
  while (!columns.empty()) {
    const std::size_t comma = columns.find(", ");
    const std::string_view name = columns.substr(0, comma);
    text += (first ? "" : ", ") + std::string(name) + " = ?";
    first = false;
    columns = comma == std::string_view::npos ? std::string_view() : columns.substr(comma + 2);
  }
  return text;
}

std::u16string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  // The path's UTF-8 bytes go through FromUtf8, so names outside ASCII survive into the fault
  // text.
  return FromUtf8(std::string(text.begin(), text.end()));
}

}  // namespace

std::u16string UtcNow() { return FromUtf8(FormatNow("%Y-%m-%dT%H:%M:%SZ", ClockZone::Utc)); }

CUpdateHistory::CUpdateHistory(std::filesystem::path folder) : m_folder(std::move(folder)) {}

CUpdateHistory::~CUpdateHistory() { Close(); }

void CUpdateHistory::Close() {
  // m_db is reset so that the next OpenOnce opens afresh.
  if (m_db) sqlite3_close_v2(m_db);
  m_db = nullptr;
}

std::filesystem::path CUpdateHistory::FilePath() const { return m_folder / kHistoryFileName; }

bool CUpdateHistory::Fail(const std::u16string& reason) {
  m_fault = reason;
  return false;
}

bool CUpdateHistory::FailFromDb(const char* what) {
  const std::u16string reason = PathText(FilePath()) + u": " + FromUtf8(what) + u": " +
                                FromUtf8(m_db ? sqlite3_errmsg(m_db) : "out of memory");
  // Only writers move a damaged file aside; Recent clears m_writing.
  if (m_writing && m_db && IsDamaged(sqlite3_extended_errcode(m_db))) MoveAsideDamaged();
  return Fail(reason);
}

// A damaged file is never deleted: it may hold the only record of a run.
// It is renamed with the date and a fresh file takes its place.
void CUpdateHistory::MoveAsideDamaged() {
  // The connection lets go of the file before it is renamed.
  Close();
  const std::filesystem::path file = FilePath();
  std::filesystem::path aside = file;
  // The name keeps history.db and adds the UTC time and ".damaged".
  aside += "." + FormatNow("%Y-%m-%d-%H%M%S", ClockZone::Utc) + ".damaged";
  std::error_code ec;
  std::filesystem::rename(file, aside, ec);
  // If the rename fails m_movedAside stays empty, and Open makes no second attempt.
  if (!ec) m_movedAside = aside;
}

bool CUpdateHistory::OpenOnce() {
  if (m_db) return true;
  std::error_code ec;
  std::filesystem::create_directories(m_folder, ec);
  if (ec) return Fail(PathText(m_folder) + u": " + FromUtf8(ec.message()));
  const std::u8string name = FilePath().u8string();
  // FULLMUTEX serializes use of this connection across threads.
  if (sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &m_db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    // Reads the error from the failed connection before Close drops it.
    FailFromDb("cannot open");
    Close();
    return false;
  }
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  if (!CreateTable()) {
    FailFromDb("cannot create the table");
    Close();
    return false;
  }
  return true;
}

// A file made by an earlier run is only read here, so a read-only history
// can still be listed. A new one is made under the write lock taken first: a
// connection that read the schema and then wanted to write while another
// held the lock would be refused at once, without the busy wait. On failure
// the connection keeps the error for the caller.
bool CUpdateHistory::CreateTable() {
  {
    // The braces finalize this query before BEGIN IMMEDIATE runs.
    Stmt stmt = Prepare(m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'runs'");
    if (!stmt) return false;
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) return false;
  }
  return sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(m_db, kCreate, nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CUpdateHistory::Open() {
  if (OpenOnce()) return true;
  // A damaged file was moved aside by the failure: one more go at a new one.
  if (!m_movedAside.empty() && !m_db) {
    if (OpenOnce()) {
      m_fault.clear();
      return true;
    }
  }
  return false;
}

std::optional<std::int64_t> CUpdateHistory::Insert(const SHistoryRow& row) {
  m_fault.clear();
  m_writing = true;
  // A second pass happens only when the first failure was damage. FailFromDb has then moved the
  // file aside, so Open on the next pass makes a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!Open()) return std::nullopt;
    Stmt stmt = Prepare(m_db, std::string("INSERT INTO runs (") + kColumns + ") VALUES (" + Placeholders() + ")");
    if (stmt) {
      BindRow(stmt.get(), row);
      if (sqlite3_step(stmt.get()) == SQLITE_DONE) return sqlite3_last_insert_rowid(m_db);
    }
    // Read before FailFromDb, which may close m_db.
    const bool damaged = IsDamaged(sqlite3_extended_errcode(m_db));
    FailFromDb("cannot add the run");
    if (!damaged) return std::nullopt;
  }
  return std::nullopt;
}

bool CUpdateHistory::Update(const SHistoryRow& row) {
  m_fault.clear();
  m_writing = true;
  if (!Open()) return false;
  // One transaction: a run is never seen half completed.
  if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return FailFromDb("cannot complete the run");
  }
  // Assignments yields 24 "name = ?" pairs, so the id is bound as parameter 25 below.
  Stmt stmt = Prepare(m_db, "UPDATE runs SET " + Assignments() + " WHERE id = ?");
  bool ok = false;
  if (stmt) {
    BindRow(stmt.get(), row);
    sqlite3_bind_int64(stmt.get(), kColumnCount + 1, row.id);
    ok = sqlite3_step(stmt.get()) == SQLITE_DONE;
  }
  // Finalized before COMMIT or ROLLBACK, so no statement of this transaction is left open.
  stmt.reset();
  if (ok && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  // The fault is recorded first, so it names the failure rather than the rollback. If the file was
  // moved aside, m_db is null and no rollback runs.
  const bool failed = FailFromDb("cannot complete the run");
  if (m_db) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  return failed;
}

std::vector<SHistoryRow> CUpdateHistory::Recent(std::size_t limit, bool failedOnly) {
  m_fault.clear();
  // A damaged file found while reading is left in place for the next writer.
  m_writing = false;
  std::vector<SHistoryRow> rows;
  // Reading never creates the folder or the file.
  std::error_code ec;
  // Applies only while unopened: a missing file gives an empty list and no fault.
  if (!m_db && !std::filesystem::exists(FilePath(), ec)) return rows;
  if (!Open()) return rows;
  std::string sql = std::string("SELECT id, ") + kColumns + " FROM runs";
  if (failedOnly) sql += " WHERE outcome <> 'completed'";
  sql += " ORDER BY id DESC";
  // A limit of 0 adds no LIMIT, so every row is returned.
  if (limit > 0) sql += " LIMIT " + std::to_string(limit);
  Stmt stmt = Prepare(m_db, sql);
  if (!stmt) {
    FailFromDb("cannot read the runs");
    return rows;
  }
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) rows.push_back(ReadRow(stmt.get()));
  // Rows read before the error are still returned, together with the fault.
  if (rc != SQLITE_DONE) FailFromDb("cannot read the runs");
  return rows;
}

std::optional<std::filesystem::path> CUpdateHistory::TakeMovedAside() {
  if (m_movedAside.empty()) return std::nullopt;
  std::filesystem::path aside = std::move(m_movedAside);
  // The moved-from path is cleared so that the rename is reported only once.
  m_movedAside.clear();
  return aside;
}

}  // namespace deza
