// The encrypted product database (SQLCipher): which device models and
// firmware images exist and how a device is recognised from its version bytes.
// Every statement is a SELECT; results go into the caller's records.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace deza {

// What identification learns from the database about the connected device.
struct SIdentity {
  std::u16string m_strHwModel;     // DeviceModel found by hardware version
  std::u16string m_strSwModel;     // DeviceModel found by software version
  std::u16string m_strFwName;      // FirmwareName, or "Unknown Version"
  std::u16string m_strFwFile;      // FileName (no folder, no extension)
  std::u16string m_strUpdateType;  // UpdateType of the identified model
};

// The DBVerInfo row, taken by column position.
struct SDbVersion {
  int m_nDbVerCol1 = 0;
  int m_nDbVerCol2 = 0;
  int m_nDbVerCol3 = 0;
  std::u16string m_strDbVerCol4;
  std::u16string m_strDbVersion;  // shown in the About box
};

enum class DbOpenResult { Ok, Missing, OpenFailed };

// For the command line's `db` listings.
struct SModelRow {
  std::u16string model;
  int deviceType = 0;  // 1 ESC, 0 Program Card
  int enableFlag = 0;
  std::u16string updateType;
};
struct SFirmwareRow {
  std::u16string firmwareName;
  std::u16string fileName;
  std::u16string model;
  std::uint8_t swVer[4] = {};
  int enableFlag = 0;
};

inline constexpr char16_t kUnknownVersion[] = u"Unknown Version";
inline constexpr char kProductDbKey[] = "QvT4nR8wLk2ZpX6cHm9JbS3dYf7";  // 27 bytes
inline constexpr std::string_view kProductDbKeyBytes(kProductDbKey, sizeof kProductDbKey - 1);  // no terminator
inline constexpr char16_t kProductDbFileName[] = u"ProductData.db";

class ProductDb {
 public:
  ProductDb() = default;
  ~ProductDb();
  ProductDb(const ProductDb&) = delete;
  ProductDb& operator=(const ProductDb&) = delete;

  // Tests that the file exists, opens it (sqlite3_open16) and keys it. The
  // key's result is not examined: a wrong key shows as statements that fail.
  // An empty `key` leaves the file unkeyed: a plain SQLite file, which is how
  // the fuzzer reaches the queries with mutated tables and rows.
  DbOpenResult OpenProductDb(const std::u16string& path, std::string_view key = kProductDbKeyBytes);
  void CloseProductDb();
  bool IsOpen() const { return m_pDb != nullptr; }

  // Leaves `version` as it was when there is no row.
  void ReadDbVersion(SDbVersion& version);
  std::vector<std::u16string> FillCardFirmwareList();
  std::vector<std::u16string> FillEscModelList();
  // The model's FileNames, whatever their EnableFlag, in row order.
  std::vector<std::u16string> FillEscFirmwareList(const std::u16string& model);

  void QueryHwModel(const std::uint8_t ver[4], SIdentity& id);
  void QuerySwFirmware(const std::uint8_t ver[4], SIdentity& id);
  void QueryUpdateType(SIdentity& id);

  // Listings beyond what the window needs (command line).
  std::vector<SModelRow> ListModels();
  std::vector<SFirmwareRow> ListFirmware(const std::u16string& model);

 private:
  sqlite3* m_pDb = nullptr;
  std::recursive_mutex m_mutex;  // the monitor and the window share the connection
};

}  // namespace deza
