// Where the history lives and that any folder name works there, on both
// platforms: the data folder from the environment (XDG_DATA_HOME, HOME;
// LOCALAPPDATA through the wide-character call), a row and a bug report in a
// folder named outside ASCII.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "history/BugReport.h"
#include "history/UpdateHistory.h"
#include "history/WallClock.h"
#include "link/Text.h"
#include "tests/support/TestSupport.h"

namespace deza {

inline void PrintTo(const std::u16string& s, std::ostream* os) { *os << '"' << ToUtf8(s) << '"'; }

namespace {

namespace fs = std::filesystem;

TEST(HistoryFolderTest, ARowAndABugReportInAFolderNamedOutsideAscii) {
  test::TempDir dir;
  const fs::path home = dir.path() / fs::path(u8"ユーザー 履歴 Ünï");
#ifdef _WIN32
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", home.wstring().c_str()));
  EXPECT_EQ(HistoryFolder(), home / fs::path(L"Velbrook Vevaro ORSAN USB Deza"));
#else
  ASSERT_EQ(::setenv("XDG_DATA_HOME", home.c_str(), 1), 0);
  EXPECT_EQ(HistoryFolder(), home / "velbrook-deza");
#endif
  SHistoryRow row;
  row.started = UtcNow();
  row.device = u"card";
  row.outcome = u"interrupted";
  row.firmware_file = u"CVC_V16.xup";
  row.message = u"\u00dcn\u00efc\u00f6d\u00e9 \u6f22\u5b57";
  CUpdateHistory history(HistoryFolder());
  const auto id = history.Insert(row);
  ASSERT_TRUE(id.has_value()) << ToUtf8(history.Fault());
  row.id = *id;
  const auto rows = CUpdateHistory(HistoryFolder()).Recent(0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], row);
  EXPECT_TRUE(fs::is_regular_file(HistoryFolder() / "history.db"));

  SBugReportInput input;
  input.databaseVersion = u"PDB 2026.12.1";
  input.historyDir = HistoryFolder();
  const fs::path zip = home / fs::path(u8"報告.zip");
  EXPECT_EQ(WriteBugReport(zip, input), u"");
  std::ifstream in(zip, std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  EXPECT_EQ(head, std::string("PK\x03\x04"));
}

TEST(HistoryFolderTest, TheDefaultReportNameCarriesTheDate) {
  const std::string name = BugReportFileName();
  ASSERT_EQ(name.size(), std::string("deza-report-2026-12-13-031000.zip").size()) << name;
  EXPECT_TRUE(name.starts_with("deza-report-2") && name.ends_with(".zip")) << name;
  EXPECT_TRUE(std::regex_match(ToUtf8(UtcNow()), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
}

#ifndef _WIN32
// Stored times are UTC whatever the zone; names the user finds again are
// local. A zone five hours east shows in the offset of the local one only.
TEST(HistoryFolderTest, UtcIgnoresTheZoneAndLocalFollowsIt) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> tz = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TZ", "XYZ-5", 1);
  tzset();
  EXPECT_EQ(FormatNow("%z", ClockZone::Utc), "+0000");
  EXPECT_EQ(FormatNow("%z", ClockZone::Local), "+0500");
  if (tz) {
    setenv("TZ", tz->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// XDG_DATA_HOME counts only as an absolute path; otherwise the folder is
// under HOME, and without either there is none.
TEST(HistoryFolderTest, WithoutAnAbsoluteXdgDataHomeTheFolderIsUnderHome) {
  const char* savedHome = std::getenv("HOME");
  const std::optional<std::string> home = savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
  const struct {
    const char* xdg;
    const char* home;
    const char* folder;
  } cases[] = {
      {"/data", "/home/u", "/data/velbrook-deza"},
      {nullptr, "/home/u", "/home/u/.local/share/velbrook-deza"},
      {"relative/data", "/home/u", "/home/u/.local/share/velbrook-deza"},
      {"", "/home/u", "/home/u/.local/share/velbrook-deza"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(HistoryFolder(), fs::path(c.folder));
  }
  home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
}
#endif

}  // namespace
}  // namespace deza
