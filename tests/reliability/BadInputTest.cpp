// Damaged input the core meets from the outside: product database files cut
// short or overwritten, firmware files that are empty, huge, garbage or not
// files at all, and firmware names that try to lead out of Firmware/. Each
// is refused with a clear message or found empty, before a device is
// touched; none crashes or hangs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>

#include "link/Text.h"
#include "tests/reliability/Harness.h"
#include "tests/support/LinkStateForTests.h"
#include "tests/support/TestSupport.h"

namespace deza {
namespace {

std::string ShippedDb() { return test::ReadFile(test::DataDir() / "ProductData.db"); }

// Every query the window and the command line make, on whatever the file holds.
void RunEveryQuery(ProductDb& db, SIdentity& id) {
  SDbVersion version;
  db.ReadDbVersion(version);
  db.FillCardFirmwareList();
  for (const auto& model : db.FillEscModelList()) db.FillEscFirmwareList(model);
  db.ListModels();
  db.ListFirmware(u"");
  const std::uint8_t ver[4] = {1, 6, 1, 0};
  db.QueryHwModel(ver, id);
  db.QuerySwFirmware(ver, id);
  db.QueryUpdateType(id);
}

TEST(BadProductDb, DamagedCopiesOfTheShippedFileOpenAndFindNothingWrong) {
  const std::string shipped = ShippedDb();
  ASSERT_GE(shipped.size(), 2048u);
  struct Case {
    const char* name;
    std::string content;
  };
  std::string flippedHeader = shipped;
  flippedHeader[20] = static_cast<char>(flippedHeader[20] ^ 0x40);
  std::string flippedLastPage = shipped;
  flippedLastPage[shipped.size() - 100] = static_cast<char>(flippedLastPage[shipped.size() - 100] ^ 0x01);
  const Case cases[] = {
      {"empty file", ""},
      {"first 16 bytes", shipped.substr(0, 16)},
      {"first page only", shipped.substr(0, 1024)},
      {"cut in the middle of a page", shipped.substr(0, shipped.size() - 300)},
      {"a byte of the first page changed", flippedHeader},
      {"a byte of the last page changed", flippedLastPage},
      {"zeros", std::string(shipped.size(), '\0')},
      {"a plain SQLite header and nothing", std::string("SQLite format 3\0", 16) + std::string(1008, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteFile(dir / "ProductData.db", c.content);
    ProductDb db;
    ASSERT_EQ(db.OpenProductDb(FromUtf8((dir / "ProductData.db").string())), DbOpenResult::Ok);
    SIdentity id;
    RunEveryQuery(db, id);
    // A damaged page may still leave other pages readable; what is found
    // must then be the real data, never invented names.
    EXPECT_TRUE(id.m_strHwModel.empty() || id.m_strHwModel == u"Vortexa 60");
    EXPECT_EQ(id.m_strFwName, kUnknownVersion);
  }
}

// An identification against a database that finds nothing still succeeds,
// with empty names and "Unknown Version".
TEST(BadProductDb, MonitorIdentifiesWithADamagedDatabase) {
  test::TempDir dir;
  test::WriteFile(dir / "ProductData.db", ShippedDb().substr(0, 1024));
  ProductDb db;
  ASSERT_EQ(db.OpenProductDb(FromUtf8((dir / "ProductData.db").string())), DbOpenResult::Ok);
  sim::DeviceSimulator sim(test::EscSim(1, test::kVortexa));
  test::RecordingUi ui;
  CDezaLink link(db, ui, [](std::vector<SSerInfo>&) {});
  link.SetFixedPort(sim.SlavePath());
  link.SetDeviceMode(ModeEsc);
  link.MonitorPass();
  link.MonitorPass();
  EXPECT_EQ(link.State(), DezaIdentified);
  EXPECT_EQ(link.Identity().m_strHwModel, u"");
  EXPECT_EQ(link.Identity().m_strFwName, kUnknownVersion);
  EXPECT_EQ(link.Identity().m_strUpdateType, u"");
}

// The updater with an identified link but no port: whatever gets past the
// checks would reach the first handshake and fail there with "TX=0xd6".
class BadFirmware : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(m_dir / "Firmware"); }

  test::Box Update(DeviceMode mode, const std::u16string& updateType, const std::u16string& selection) {
    CDezaLink link(m_db, m_ui, [](std::vector<SSerInfo>&) {});
    link.SetDeviceMode(mode);
    LinkStateForTests::SetState(link, DezaIdentified);
    SIdentity id;
    id.m_strUpdateType = updateType;
    link.SetIdentity(id);
    CFirmwareUpdater updater(link, m_ui, FromUtf8(m_dir.path().string() + "/"), u"deza-test");
    m_ui.selection = selection;
    const auto before = m_ui.Boxes().size();
    updater.UpdateThreadProc();
    const auto boxes = m_ui.Boxes();
    EXPECT_EQ(boxes.size(), before + 1);
    return boxes.empty() ? test::Box{} : boxes.back();
  }

  test::TempDir m_dir;
  ProductDb m_db;
  test::RecordingUi m_ui;
};

constexpr char16_t kFormat[] = u"Update Error: Update file format error!";
constexpr char16_t kNoFile[] = u"The firmware file does not exist!";
constexpr char16_t kReadError[] = u"Read File Error!";
constexpr char16_t kEmpty[] = u"The file is empty!";
constexpr char16_t kInvalid[] = u"Invalid upgrade file!";
constexpr char16_t kOpenFailed[] = u"Failed to open the firmware file!";

struct FileCase {
  const char* name;
  DeviceMode mode;
  const char16_t* updateType;
  std::string file;  // in Firmware/
  std::string content;
  const char16_t* message;
};

std::string Garbage(std::size_t n) {
  std::string s(n, '\0');
  unsigned x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

TEST_F(BadFirmware, DamagedFilesAreRefusedBeforeTheDeviceIsTouched) {
  const FileCase cases[] = {
      {"xup empty", ModeProgramCard, u"", "F.xup", "", kEmpty},
      {"xup garbage", ModeProgramCard, u"", "F.xup", Garbage(5000), kFormat},
      {"xup far beyond the image size", ModeProgramCard, u"", "F.xup", std::string(4 << 20, '0'), kFormat},
      {"xup one endless line of digits then garbage", ModeProgramCard, u"", "F.xup",
       std::string(1000, 'A') + Garbage(10), kFormat},
      {"mmc text empty", ModeEsc, u"1", "F.mmc", "", kEmpty},
      {"mmc text garbage", ModeEsc, u"1", "F.mmc", Garbage(5000), kFormat},
      {"mmc text one line of 8 MB", ModeEsc, u"1", "F.mmc", ":" + std::string(8 << 20, '0'), kFormat},
      {"mmc text NUL bytes", ModeEsc, u"1", "F.mmc", std::string(":00\n:\0\0\n", 9), kFormat},
      {"mmc blocks empty", ModeEsc, u"2", "F.mmc", "", kInvalid},
      {"mmc blocks one byte short", ModeEsc, u"2", "F.mmc", Garbage(24 * 1000 - 1), kInvalid},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(m_dir / "Firmware" / c.file, c.content);
    const test::Box box = Update(c.mode, c.updateType, u"F");
    EXPECT_EQ(ToUtf8(box.text), ToUtf8(c.message));
    EXPECT_EQ(box.icon, MessageIcon::Error);
  }
}

// A folder, a pipe or a device under the firmware's name is no firmware: it
// is refused at once, never read from (a pipe without a writer, or an endless
// device, would hold the worker and with it the window's shutdown).
TEST_F(BadFirmware, WhatIsNoRegularFileIsRefused) {
  struct Case {
    const char* name;
    DeviceMode mode;
    const char16_t* updateType;
    const char* file;
    const char16_t* message;
  };
  const Case cases[] = {
      {"xup", ModeProgramCard, u"", "P.xup", kReadError},
      {"mmc text", ModeEsc, u"1", "P.mmc", kReadError},
      {"mmc blocks", ModeEsc, u"2", "P.mmc", kOpenFailed},
  };
  for (const char* kind : {"folder", "pipe", "endless device"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind) + " as " + c.name);
      const auto path = m_dir / "Firmware" / c.file;
      std::filesystem::remove_all(path);
      if (std::string(kind) == "folder") {
        std::filesystem::create_directory(path);
      } else if (std::string(kind) == "pipe") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      } else {
        std::filesystem::create_symlink("/dev/zero", path);
      }
      const test::Box box = Update(c.mode, c.updateType, u"P");
      EXPECT_EQ(ToUtf8(box.text), ToUtf8(c.message));
      EXPECT_EQ(box.icon, MessageIcon::Error);
    }
  }
}

// Names come from the database and from the editable firmware list; a file
// that exists outside Firmware/ must not be reachable by any of them.
TEST_F(BadFirmware, NamesLeadingOutOfTheFirmwareFolderAreRefused) {
  test::WriteFile(m_dir / "Outside.mmc", ":00\n");
  test::WriteFile(m_dir / "Outside.xup", "0001AB");
  std::filesystem::create_directory(m_dir / "Firmware" / "sub");
  test::WriteFile(m_dir / "Firmware" / "sub" / "In.mmc", ":00\n");
  test::WriteFile(m_dir / "Firmware" / "sub" / "In.xup", "0001AB");
  // Where a backslash or a NUL would lead if they were let through here.
  test::WriteFile(m_dir / "Firmware" / "sub\\In.mmc", ":00\n");
  test::WriteFile(m_dir / "Firmware" / "sub\\In.xup", "0001AB");
  test::WriteFile(m_dir / "Firmware" / "Real", ":00\n");
  const std::u16string names[] = {
      u"../Outside",
      u"sub/../../Outside",
      FromUtf8((m_dir / "Outside").string()),  // absolute
      u"sub/In",                                // inside, but a path all the same
      u"sub\\In",
      std::u16string(u"Real\0x", 6),
      std::u16string(5000, u'A'),
  };
  for (const auto& name : names) {
    SCOPED_TRACE(ToUtf8(name).substr(0, 40));
    EXPECT_EQ(ToUtf8(Update(ModeEsc, u"1", name).text), ToUtf8(kNoFile));
    EXPECT_EQ(ToUtf8(Update(ModeProgramCard, u"", name).text), ToUtf8(kNoFile));
  }
  // Quotes are ordinary characters of a file name.
  test::WriteFile(m_dir / "Firmware" / "Quinn's \"V1\".mmc", "");
  EXPECT_EQ(ToUtf8(Update(ModeEsc, u"1", u"Quinn's \"V1\"").text), ToUtf8(kEmpty));
}

}  // namespace
}  // namespace deza
