/*
 * Checks a product database reader against prepared fixture files. Each fixture test opens
 * TestProduct.db, passes four version bytes to the hardware and software lookups and model names
 * to the update-type lookup, then checks the list and listing methods. The lookups fill an
 * SIdentity in place; the tests seed it with stale values, so every field a lookup owns must be
 * overwritten and every field it does not own must survive. The open tests cover a wrong-key file,
 * a damaged file, a missing path and a folder, each with its own DbOpenResult. A last test runs
 * the three lookups in order on the shipped database, because the update type is read from the
 * models the first two lookups set.
 */
#include "productdb/ProductDb.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace deza {
namespace {

using Bytes = std::array<std::uint8_t, 4>;
using Names = std::vector<std::u16string>;

// Joins the build-time fixture folder with the file name and returns UTF-16, the form
// OpenProductDb takes.
std::u16string TestDbPath(const std::string& name) {
  return (std::filesystem::path(DEZA_TEST_DB_DIR) / name).u16string();
}

// Values a lookup must overwrite.
SIdentity StaleIdentity() {
  // Every value differs from all expected results, so a field left untouched is caught, and an
  // expected empty result proves the lookup cleared it.
  return SIdentity{u"stale hw", u"stale sw", u"stale name", u"stale file", u"stale type"};
}

class ProductDbTest : public ::testing::Test {
 protected:
  // An assertion in SetUp ends the test before any query if the fixture does not open.
  void SetUp() override { ASSERT_EQ(m_db.OpenProductDb(TestDbPath("TestProduct.db")), DbOpenResult::Ok); }
  ProductDb m_db;
};

struct HwCase {
  const char* what;
  Bytes ver;
  std::u16string model;
};

TEST_F(ProductDbTest, QueryHwModelByLevels) {
  // Going by the case names, the lookup tries all four bytes, then three, then two. A level with
  // two matching rows decides nothing, and disabled rows are not counted. So {10, 1, 1, 9} misses
  // at four bytes, finds one row on the first three and gives EscOne, while {20, 2, 2, 2} has two
  // rows at every level and gives an empty model. Bytes 128 to 255 and an apostrophe in a name
  // must also come through unharmed.
  const HwCase cases[] = {
      {"4-byte hit, disabled twin not counted", {10, 1, 1, 1}, u"EscOne"},
      {"only 3 bytes match", {10, 1, 1, 9}, u"EscOne"},
      {"only 3 bytes match, other model", {30, 3, 3, 9}, u"ThreeOnly"},
      {"only 2 bytes match", {35, 5, 9, 9}, u"TwoOnly"},
      {"two rows at every level", {20, 2, 2, 2}, u""},
      {"matching row with empty model", {40, 4, 4, 4}, u""},
      {"matching row with NULL model", {45, 4, 4, 4}, u""},
      {"disabled row", {60, 6, 6, 6}, u""},
      {"no row", {99, 9, 9, 9}, u""},
      {"bytes above 127", {250, 255, 200, 128}, u"HighBytes"},
      {"quote in the model name", {70, 7, 7, 7}, u"Quinn's ESC"},
      {"program card", {50, 1, 0, 0}, u"CardA"},
  };
  for (const HwCase& c : cases) {
    SCOPED_TRACE(c.what);
    SIdentity id = StaleIdentity();
    // Bytes is a four-element array, so data() always supplies exactly the four bytes the lookup
    // reads.
    m_db.QueryHwModel(c.ver.data(), id);
    EXPECT_EQ(id.m_strHwModel, c.model);
    EXPECT_EQ(id.m_strSwModel, u"stale sw");  // the other lookup's fields are not touched
    EXPECT_EQ(id.m_strFwName, u"stale name");
  }
}

struct SwCase {
  const char* what;
  Bytes ver;
  std::u16string model, fwName, fwFile;
};

TEST_F(ProductDbTest, QuerySwFirmwareByLevels) {
  // The firmware name and file come only from a four-byte match on an enabled image; a model found
  // at a shorter level gets kUnknownVersion and an empty file. For {110, 1, 2, 2}, the full match
  // is disabled, so the name and file reset while the model still comes from the first two bytes.
  const SwCase cases[] = {
      {"4-byte hit", {110, 1, 1, 1}, u"EscOne", u"Esc One 1", u"E1_A"},
      {"quote in the model name", {170, 7, 7, 7}, u"Quinn's ESC", u"Quinn 1", u"Q_1"},
      {"disabled image, model found by 2 bytes", {110, 1, 2, 2}, u"EscOne", kUnknownVersion, u""},
      {"only 3 bytes match", {130, 3, 3, 9}, u"ThreeOnly", kUnknownVersion, u""},
      {"only 2 bytes match", {135, 5, 9, 9}, u"TwoOnly", kUnknownVersion, u""},
      {"two rows at every level", {120, 2, 2, 2}, u"", kUnknownVersion, u""},
      // the shorter levels match the same row again, so the model stays empty
      // while the full match's name and file remain
      {"NULL model at 4 bytes", {140, 4, 4, 4}, u"", u"Nameless", u"N_1"},
      {"empty model, NULL name at 4 bytes", {145, 4, 4, 4}, u"", u"", u"B_1"},
      {"disabled only", {160, 6, 6, 6}, u"", kUnknownVersion, u""},
      {"no row", {199, 9, 9, 9}, u"", kUnknownVersion, u""},
  };
  for (const SwCase& c : cases) {
    SCOPED_TRACE(c.what);
    SIdentity id = StaleIdentity();
    m_db.QuerySwFirmware(c.ver.data(), id);
    EXPECT_EQ(id.m_strSwModel, c.model);
    EXPECT_EQ(id.m_strFwName, c.fwName);
    EXPECT_EQ(id.m_strFwFile, c.fwFile);
    EXPECT_EQ(id.m_strHwModel, u"stale hw");
  }
}

struct TypeCase {
  const char* what;
  std::u16string hwModel, swModel, updateType;
};

TEST_F(ProductDbTest, QueryUpdateTypePrefersHardwareModel) {
  // A non-empty hardware model decides alone: Ghost has no row, so the result is empty even though
  // the software model would match. Only an empty hardware model falls back to the software model,
  // and there a disabled row still counts.
  const TypeCase cases[] = {
      {"hardware model", u"EscOne", u"", u"2"},
      {"hardware model wins over software model", u"EscOne", u"DupX", u"2"},
      {"hardware model without a row: no fallback", u"Ghost", u"EscOne", u""},
      {"software model, disabled row still counts", u"", u"OffEsc", u"1"},
      {"quote in the model name", u"Quinn's ESC", u"", u"1"},
      {"empty update type", u"TwoOnly", u"", u""},
      {"neither model", u"", u"", u""},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.what);
    SIdentity id = StaleIdentity();
    id.m_strHwModel = c.hwModel;
    id.m_strSwModel = c.swModel;
    m_db.QueryUpdateType(id);
    EXPECT_EQ(id.m_strUpdateType, c.updateType);
  }
}

TEST_F(ProductDbTest, ListsForTheWindow) {
  // Keeps table order and two empty entries, so rows without a usable name are not skipped.
  // EscOneOld is listed by ListModels with flag 0 but is missing here, so disabled models stay
  // out.
  EXPECT_EQ(m_db.FillEscModelList(),
            (Names{u"EscOne", u"DupX", u"DupY", u"ThreeOnly", u"TwoOnly", u"", u"", u"HighBytes", u"Quinn's ESC"}));
  // first Program Card model only, enabled images only
  EXPECT_EQ(m_db.FillCardFirmwareList(), (Names{u"CA_1", u"CA_2"}));
  // ESC images whatever their EnableFlag
  EXPECT_EQ(m_db.FillEscFirmwareList(u"EscOne"), (Names{u"E1_A", u"E1_B"}));
  EXPECT_EQ(m_db.FillEscFirmwareList(u"OffEsc"), (Names{u"O_1"}));
  EXPECT_EQ(m_db.FillEscFirmwareList(u"Quinn's ESC"), (Names{u"Q_1"}));
  EXPECT_EQ(m_db.FillEscFirmwareList(u"Ghost"), Names{});
}

// The first row's five columns fill the five fields in order.
TEST_F(ProductDbTest, ReadDbVersionTakesFirstRowByPosition) {
  SDbVersion v;
  m_db.ReadDbVersion(v);
  EXPECT_EQ(v.m_nDbVerCol1, 7);
  EXPECT_EQ(v.m_nDbVerCol2, 8);
  EXPECT_EQ(v.m_nDbVerCol3, 9);
  EXPECT_EQ(v.m_strDbVerCol4, u"column four");
  EXPECT_EQ(v.m_strDbVersion, u"TDB 1.0");
}

// The command-line listings keep disabled rows, unlike the window lists. An empty model name lists
// all 14 images rather than none.
TEST_F(ProductDbTest, CommandLineListingsIncludeDisabledRows) {
  const std::vector<SModelRow> models = m_db.ListModels();
  ASSERT_EQ(models.size(), 13u);
  EXPECT_EQ(models[0].model, u"CardA");
  EXPECT_EQ(models[0].deviceType, 0);
  EXPECT_EQ(models[3].model, u"EscOneOld");
  EXPECT_EQ(models[3].enableFlag, 0);
  EXPECT_EQ(models[3].updateType, u"1");

  const std::vector<SFirmwareRow> esc = m_db.ListFirmware(u"EscOne");
  ASSERT_EQ(esc.size(), 2u);
  EXPECT_EQ(esc[1].firmwareName, u"Esc One old");
  EXPECT_EQ(esc[1].fileName, u"E1_B");
  EXPECT_EQ(esc[1].model, u"EscOne");
  // Copies the four version bytes into a Bytes, so one comparison checks them all and shows them
  // on failure.
  EXPECT_EQ((Bytes{esc[1].swVer[0], esc[1].swVer[1], esc[1].swVer[2], esc[1].swVer[3]}), (Bytes{110, 1, 2, 2}));
  EXPECT_EQ(esc[1].enableFlag, 0);

  EXPECT_EQ(m_db.ListFirmware(u"").size(), 14u);
  EXPECT_EQ(m_db.ListFirmware(u"Quinn's ESC").size(), 1u);
}

// A file this program cannot read: every statement fails, nothing is found,
// the lookups keep their reset values.
void ExpectFindsNothing(ProductDb& db) {
  // Seeded with values no row holds, so a failed read shows as unchanged fields.
  SDbVersion v{1, 2, 3, u"four", u"five"};
  db.ReadDbVersion(v);
  EXPECT_EQ(v.m_nDbVerCol1, 1);
  EXPECT_EQ(v.m_strDbVersion, u"five");

  SIdentity id = StaleIdentity();
  const Bytes hw{10, 1, 1, 1}, sw{110, 1, 1, 1};
  db.QueryHwModel(hw.data(), id);
  db.QuerySwFirmware(sw.data(), id);
  // A failing lookup still resets its fields: the models become empty and the name becomes
  // kUnknownVersion.
  EXPECT_EQ(id.m_strHwModel, u"");
  EXPECT_EQ(id.m_strSwModel, u"");
  EXPECT_EQ(id.m_strFwName, kUnknownVersion);
  EXPECT_EQ(id.m_strFwFile, u"");
  // Set by hand because the software lookup cleared it; the update-type query then has a name to
  // look up and must still find nothing.
  id.m_strSwModel = u"EscOne";
  db.QueryUpdateType(id);
  EXPECT_EQ(id.m_strUpdateType, u"");

  EXPECT_EQ(db.FillEscModelList(), Names{});
  EXPECT_EQ(db.FillCardFirmwareList(), Names{});
  EXPECT_EQ(db.FillEscFirmwareList(u"EscOne"), Names{});
  EXPECT_TRUE(db.ListModels().empty());
  EXPECT_TRUE(db.ListFirmware(u"").empty());
}

TEST(ProductDbOpen, WrongKeyOpensButFindsNothing) {
  ProductDb db;
  // Opening reports Ok without reading the contents, so an unreadable file only shows up in the
  // queries.
  ASSERT_EQ(db.OpenProductDb(TestDbPath("TestWrongKey.db")), DbOpenResult::Ok);
  ExpectFindsNothing(db);
}

TEST(ProductDbOpen, DamagedFileOpensButFindsNothing) {
  test::TempDir dir;
  std::string garbage;
  // A fixed formula makes the garbage the same on every run; for example, i = 2 gives 269 & 0xFF =
  // 13.
  for (int i = 0; i < 8192; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  test::WriteFile(dir / "ProductData.db", garbage);
  ProductDb db;
  ASSERT_EQ(db.OpenProductDb((dir / "ProductData.db").u16string()), DbOpenResult::Ok);
  ExpectFindsNothing(db);
}

TEST(ProductDbOpen, MissingFile) {
  test::TempDir dir;
  ProductDb db;
  // A missing file is reported as Missing, and no handle is left open.
  EXPECT_EQ(db.OpenProductDb((dir / "ProductData.db").u16string()), DbOpenResult::Missing);
  EXPECT_FALSE(db.IsOpen());
}

TEST(ProductDbOpen, OpenFailureKeepsHandleUntilClosed) {
  test::TempDir dir;  // exists, but the library cannot open a folder as a database
  ProductDb db;
  // OpenFailed leaves a handle that IsOpen still reports until CloseProductDb is called, so a
  // caller must close after a failed open.
  EXPECT_EQ(db.OpenProductDb(dir.path().u16string()), DbOpenResult::OpenFailed);
  EXPECT_TRUE(db.IsOpen());
  db.CloseProductDb();
  EXPECT_FALSE(db.IsOpen());
}

TEST(ProductDbOpen, VersionTableWithoutRowLeavesFields) {
  ProductDb db;
  ASSERT_EQ(db.OpenProductDb(TestDbPath("TestNoVersion.db")), DbOpenResult::Ok);
  // Values no row would hold, so the test can tell that the empty version table changed nothing.
  SDbVersion v{1, 2, 3, u"four", u"five"};
  db.ReadDbVersion(v);
  EXPECT_EQ(v.m_nDbVerCol1, 1);
  EXPECT_EQ(v.m_nDbVerCol2, 2);
  EXPECT_EQ(v.m_nDbVerCol3, 3);
  EXPECT_EQ(v.m_strDbVerCol4, u"four");
  EXPECT_EQ(v.m_strDbVersion, u"five");
}

// The database shipped beside the programs, with its documented sample replies.
TEST(ShippedProductDb, OpensAndIdentifiesSampleDevices) {
  ProductDb db;
  ASSERT_EQ(db.OpenProductDb((test::DataDir() / "ProductData.db").u16string()), DbOpenResult::Ok);
  EXPECT_EQ(db.FillEscModelList(), (Names{u"Kestrel X8", u"Vortexa 60", u"Talon 45"}));
  EXPECT_EQ(db.FillCardFirmwareList(), (Names{u"CVC_V15", u"CVC_V16"}));
  SDbVersion v;
  db.ReadDbVersion(v);
  EXPECT_EQ(v.m_strDbVersion, u"PDB 2026.12.1");

  struct Sample {
    Bytes sw, hw;
    std::u16string hwModel, swModel, fwName, updateType;
  };
  // The third sample has different hardware and software models, and its update type follows the
  // hardware one. The fourth has no hardware match, so its type comes from the software model. The
  // second finds its models but no firmware name.
  const Sample samples[] = {
      {{2, 8, 1, 1}, {1, 8, 2, 0}, u"Kestrel X8", u"Kestrel X8", u"Kestrel X8 V1.1", u"2"},
      {{4, 5, 3, 7}, {1, 4, 5, 3}, u"Talon 45", u"Talon 45", kUnknownVersion, u""},
      {{4, 5, 2, 9}, {1, 8, 7, 0}, u"Kestrel X8", u"Talon 45", kUnknownVersion, u"2"},
      {{6, 12, 1, 0}, {1, 12, 0, 1}, u"", u"Marlin 120", u"Marlin 120 V1.0", u"1"},
  };
  for (const Sample& s : samples) {
    // Narrows each UTF-16 unit to a char, which is enough for these ASCII trace labels.
    SCOPED_TRACE(std::string(s.swModel.begin(), s.swModel.end()));
    // Starts from a default SIdentity; the order matters because QueryUpdateType reads the models
    // set by the two lookups before it.
    SIdentity id;
    db.QueryHwModel(s.hw.data(), id);
    db.QuerySwFirmware(s.sw.data(), id);
    db.QueryUpdateType(id);
    EXPECT_EQ(id.m_strHwModel, s.hwModel);
    EXPECT_EQ(id.m_strSwModel, s.swModel);
    EXPECT_EQ(id.m_strFwName, s.fwName);
    EXPECT_EQ(id.m_strUpdateType, s.updateType);
  }
}

}  // namespace
}  // namespace deza
