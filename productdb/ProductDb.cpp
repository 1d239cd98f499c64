#include "productdb/ProductDb.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

namespace deza {

namespace {

// One prepared statement, finalised whatever happened to it. A statement that
// failed to prepare holds no handle and yields no row.
class Statement {
 public:
  Statement(sqlite3* db, const std::u16string& sql) {
    if (db == nullptr || sqlite3_prepare16_v2(db, sql.c_str(), -1, &m_stmt, nullptr) != SQLITE_OK) {
      m_stmt = nullptr;
    }
  }
  ~Statement() {
    if (m_stmt != nullptr) sqlite3_finalize(m_stmt);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Prepared() const { return m_stmt != nullptr; }

  // Model names go in as parameters, never spliced into the text, so a name
  // with a quote in it is looked up like any other.
  void BindText(int index, const std::u16string& text) {
    if (m_stmt == nullptr) return;
    sqlite3_bind_text16(m_stmt, index, text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                        SQLITE_TRANSIENT);
  }
  void BindBytes(const std::uint8_t ver[4], int count) {
    if (m_stmt == nullptr) return;
    for (int i = 0; i < count; ++i) sqlite3_bind_int(m_stmt, i + 1, ver[i]);
  }

  bool Step() { return m_stmt != nullptr && sqlite3_step(m_stmt) == SQLITE_ROW; }

  int Int(int column) const { return sqlite3_column_int(m_stmt, column); }
  std::u16string Text(int column) const {
    const void* text = sqlite3_column_text16(m_stmt, column);
    if (text == nullptr) return {};
    const int bytes = sqlite3_column_bytes16(m_stmt, column);
    return std::u16string(static_cast<const char16_t*>(text), static_cast<std::size_t>(bytes) / sizeof(char16_t));
  }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

// "<prefix>0=? AND <prefix>1=? ... AND EnableFlag=1" over the first `count` bytes.
std::u16string VersionCondition(const std::u16string& prefix, int count) {
  std::u16string where;
  for (int i = 0; i < count; ++i) {
    where += prefix + static_cast<char16_t>(u'0' + i) + u"=? AND ";
  }
  return where + u"EnableFlag=1";
}

// A level of a version lookup counts only when exactly one enabled row matches.
bool MatchesOnce(sqlite3* db, const std::u16string& table, const std::u16string& where,
                 const std::uint8_t ver[4], int count) {
  Statement st(db, u"SELECT COUNT(*) FROM " + table + u" WHERE " + where);
  st.BindBytes(ver, count);
  return st.Step() && st.Int(0) == 1;
}

std::vector<std::u16string> FirstColumnOfAllRows(Statement& st) {
  std::vector<std::u16string> rows;
  while (st.Step()) rows.push_back(st.Text(0));
  return rows;
}

constexpr int kLevels[] = {4, 3, 2};

static_assert(kProductDbKeyBytes.size() == 27);

}  // namespace

ProductDb::~ProductDb() { CloseProductDb(); }

DbOpenResult ProductDb::OpenProductDb(const std::u16string& path, std::string_view key) {
  std::lock_guard lock(m_mutex);
  CloseProductDb();
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(path), ec)) return DbOpenResult::Missing;
  // The library may hand back a connection even when opening fails; it is
  // kept so that CloseProductDb releases it like any other.
  if (sqlite3_open16(path.c_str(), &m_pDb) != SQLITE_OK) return DbOpenResult::OpenFailed;
  // A wrong key is not detectable here: it shows later as statements that
  // fail to prepare.
  if (!key.empty()) sqlite3_key(m_pDb, key.data(), static_cast<int>(key.size()));
  return DbOpenResult::Ok;
}

void ProductDb::CloseProductDb() {
  std::lock_guard lock(m_mutex);
  if (m_pDb != nullptr) sqlite3_close(m_pDb);
  m_pDb = nullptr;
}

void ProductDb::ReadDbVersion(SDbVersion& version) {
  std::lock_guard lock(m_mutex);
  Statement st(m_pDb, u"SELECT * FROM DBVerInfo");
  if (!st.Step()) return;
  version.m_nDbVerCol1 = st.Int(0);
  version.m_nDbVerCol2 = st.Int(1);
  version.m_nDbVerCol3 = st.Int(2);
  version.m_strDbVerCol4 = st.Text(3);
  version.m_strDbVersion = st.Text(4);
}

std::vector<std::u16string> ProductDb::FillCardFirmwareList() {
  std::lock_guard lock(m_mutex);
  std::u16string model;
  {
    Statement st(m_pDb, u"SELECT DeviceModel FROM DeviceList WHERE DeviceType=0 AND EnableFlag=1");
    if (!st.Step()) return {};
    model = st.Text(0);
  }
  if (model.empty()) return {};
  Statement st(m_pDb, u"SELECT FileName FROM FirmwareList WHERE DeviceModel=? AND EnableFlag=1");
  st.BindText(1, model);
  return FirstColumnOfAllRows(st);
}

std::vector<std::u16string> ProductDb::FillEscModelList() {
  std::lock_guard lock(m_mutex);
  Statement st(m_pDb, u"SELECT DeviceModel FROM DeviceList WHERE DeviceType=1 AND EnableFlag=1");
  return FirstColumnOfAllRows(st);
}

std::vector<std::u16string> ProductDb::FillEscFirmwareList(const std::u16string& model) {
  std::lock_guard lock(m_mutex);
  // Disabled images are listed too: the user may choose to go back to one.
  Statement st(m_pDb, u"SELECT FileName FROM FirmwareList WHERE DeviceModel=?");
  st.BindText(1, model);
  return FirstColumnOfAllRows(st);
}

void ProductDb::QueryHwModel(const std::uint8_t ver[4], SIdentity& id) {
  std::lock_guard lock(m_mutex);
  id.m_strHwModel.clear();
  for (int count : kLevels) {
    const std::u16string where = VersionCondition(u"HWVER_BYTE", count);
    if (MatchesOnce(m_pDb, u"DeviceList", where, ver, count)) {
      Statement st(m_pDb, u"SELECT DeviceModel FROM DeviceList WHERE " + where);
      st.BindBytes(ver, count);
      if (st.Step()) id.m_strHwModel = st.Text(0);
    }
    if (!id.m_strHwModel.empty()) return;
  }
}

void ProductDb::QuerySwFirmware(const std::uint8_t ver[4], SIdentity& id) {
  std::lock_guard lock(m_mutex);
  id.m_strFwName = kUnknownVersion;
  id.m_strFwFile.clear();
  id.m_strSwModel.clear();
  for (int count : kLevels) {
    const std::u16string where = VersionCondition(u"SWVER_BYTE", count);
    if (MatchesOnce(m_pDb, u"FirmwareList", where, ver, count)) {
      // Only a full match names the image; a partial one tells just the model.
      const bool full = count == 4;
      Statement st(m_pDb, (full ? u"SELECT FirmwareName,FileName,DeviceModel FROM FirmwareList WHERE "
                                : u"SELECT DeviceModel FROM FirmwareList WHERE ") + where);
      st.BindBytes(ver, count);
      if (st.Step()) {
        if (full) {
          id.m_strFwName = st.Text(0);
          id.m_strFwFile = st.Text(1);
          id.m_strSwModel = st.Text(2);
        } else {
          id.m_strSwModel = st.Text(0);
        }
      }
    }
    if (!id.m_strSwModel.empty()) return;
  }
}

void ProductDb::QueryUpdateType(SIdentity& id) {
  std::lock_guard lock(m_mutex);
  id.m_strUpdateType.clear();
  const std::u16string& model = !id.m_strHwModel.empty() ? id.m_strHwModel : id.m_strSwModel;
  if (model.empty()) return;
  // Three passes, each on its own statement: a pass that fails is made good
  // by a later one. The row's EnableFlag does not matter here.
  for (int pass = 0; pass < 3; ++pass) {
    Statement st(m_pDb, u"SELECT UpdateType FROM DeviceList WHERE DeviceModel=?");
    st.BindText(1, model);
    if (st.Step()) id.m_strUpdateType = st.Text(0);
  }
}

std::vector<SModelRow> ProductDb::ListModels() {
  std::lock_guard lock(m_mutex);
  Statement st(m_pDb, u"SELECT DeviceModel,DeviceType,EnableFlag,UpdateType FROM DeviceList ORDER BY rowid");
  std::vector<SModelRow> rows;
  while (st.Step()) {
    rows.push_back(SModelRow{st.Text(0), st.Int(1), st.Int(2), st.Text(3)});
  }
  return rows;
}

std::vector<SFirmwareRow> ProductDb::ListFirmware(const std::u16string& model) {
  std::lock_guard lock(m_mutex);
  std::u16string sql =
      u"SELECT FirmwareName,FileName,DeviceModel,SWVER_BYTE0,SWVER_BYTE1,SWVER_BYTE2,SWVER_BYTE3,EnableFlag "
      u"FROM FirmwareList";
  if (!model.empty()) sql += u" WHERE DeviceModel=?";
  Statement st(m_pDb, sql + u" ORDER BY rowid");
  if (!model.empty()) st.BindText(1, model);
  std::vector<SFirmwareRow> rows;
  while (st.Step()) {
    SFirmwareRow row;
    row.firmwareName = st.Text(0);
    row.fileName = st.Text(1);
    row.model = st.Text(2);
    for (int i = 0; i < 4; ++i) row.swVer[i] = static_cast<std::uint8_t>(st.Int(3 + i));
    row.enableFlag = st.Int(7);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace deza
