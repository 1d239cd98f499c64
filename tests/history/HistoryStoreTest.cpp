// The update history's store against the real SQLite file, and the pieces
// the history is made of: the file digest, the zip writer, the guidance after
// a broken run. Faults are made real: a damaged file, a folder that may not
// be written, another connection holding the lock, a second writer.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "history/BugReport.h"
#include "history/Sha256.h"
#include "history/UpdateHistory.h"
#include "history/UpdateRecorder.h"
#include "history/ZipWriter.h"
#include "link/Text.h"
#include "tests/support/FakeSerialBackend.h"
#include "tests/support/TestSupport.h"

namespace deza {

// Lets gtest print u16string values as quoted UTF-8 in failure messages, instead of as raw code
// units.
inline void PrintTo(const std::u16string& s, std::ostream* os) { *os << '"' << ToUtf8(s) << '"'; }

namespace {

namespace fs = std::filesystem;

// Fills every column with a value that differs from its default, fix_mode true, nonzero counters
// and a non-ASCII message included. A round trip through the store then shows each field landing
// in its own column with its text intact.
SHistoryRow EveryFieldSet() {
  SHistoryRow r;
  r.started = u"2026-12-13T03:10:00Z";
  r.ended = u"2026-12-13T03:10:42Z";
  r.front_end = u"cli";
  r.program_version = u"1.0.0";
  r.database_version = u"PDB 2026.12.1";
  r.os = u"Debian GNU/Linux 12 (bookworm); Linux 6.1.0 x86_64";
  r.port = u"/dev/ttyUSB0";
  r.usb_serial = u"0001";
  r.device = u"esc";
  r.fix_mode = true;
  r.hardware_model = u"Vortexa 60";
  r.firmware_before = u"Vortexa 60 V2.1 (VX60_V21)";
  r.firmware_file = u"VX60_V22.mmc";
  r.firmware_size = 6493;
  r.firmware_sha256 = u"742158f50a3a5153562d690112c457ecb760c2ea489d435fba9bc4e763414712";
  r.update_type = u"1";
  r.outcome = u"failed";
  r.check = u"";
  r.step = u"record_no_ack";
  r.message = u"Update Error: Data transfer no ack! \u00e9\u6f22";
  r.bytes_sent = 1200;
  r.bytes_total = 3174;
  r.firmware_after = u"";
  r.trace = u"trace-20261213T031000Z-0a1b.txt";
  return r;
}

// Sets only the start time, device, outcome and file name; every other field keeps its default.
// Callers often pass the outcome or a unique tag as the file name, so rows can be told apart when
// they are read back.
SHistoryRow RunRow(const char16_t* device, const char16_t* outcome, const char16_t* file) {
  SHistoryRow r;
  r.started = u"2026-12-13T03:10:00Z";
  r.device = device;
  r.outcome = outcome;
  r.firmware_file = file;
  return r;
}

// Each case is hashed twice, once in one Add call and once through DigestFile, which reads the
// file in chunks. Both digests must match, and the size DigestFile reports must equal the input
// length.
TEST(Sha256Test, KnownDigests) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Traced by size, because the inputs, up to a million bytes, are too long to print.
    SCOPED_TRACE(c.input.size());
    CSha256 sha;
    sha.Add(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size());
    EXPECT_EQ(sha.HexDigest(), c.digest);
    // The same through a file, read in chunks.
    test::TempDir dir;
    // Each case writes to its own fresh folder.
    test::WriteFile(dir / "f", c.input);
    const auto digest = DigestFile(dir / "f");
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest->sha256, c.digest);
    EXPECT_EQ(digest->size, c.input.size());
  }
  // A file that cannot be opened gives no digest at all, not the digest of empty input.
  EXPECT_FALSE(DigestFile("/nonexistent/deza/file").has_value());
}

// Python's zipfile opens the archive, checks every CRC and reads each member
// back byte for byte, names in UTF-8 included.
TEST(ZipWriterTest, PythonOpensTheArchiveAndReadsEveryMemberBack) {
  // The CRC-32 of "123456789" is checked first, so a wrong CRC shows up here before it shows up as
  // a testzip failure.
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  // The members are a text file, an empty file, and a file whose name holds UTF-8 bytes and whose
  // content holds a NUL and 0xFF. The explicit length of 20 keeps the bytes after the embedded
  // NUL, which a C-string would cut off.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"about.txt", "program_version: 1.0.0\n"},
      {"empty.json", ""},
      {"traces/trace-\xe5\xb1\xa5\xe6\xad\xb4.txt", std::string("+0.1 TX d6\n\0\xff binary", 20)},
  };
  CZipWriter zip;
  // namelist reports members in the order they were added, so the expected listing below is built
  // in the same order.
  for (const auto& [name, content] : members) zip.Add(name, content);
  test::TempDir dir;
  test::WriteFile(dir / "a.zip", zip.Finish());
  // Requires python3 on PATH. The script prints "crc ok" only when testzip finds no bad member,
  // then prints one name and digest per member.
  const std::string listing = test::CommandOutput(
      "python3 -c 'import sys,zipfile,hashlib\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "print(\"bad\" if z.testzip() else \"crc ok\")\n"
      "for n in z.namelist(): print(n, hashlib.sha256(z.read(n)).hexdigest())' " +
      (dir / "a.zip").string());
  // The expected digests come from CSha256, so this test depends on the digest test above.
  std::string expected = "crc ok\n";
  for (const auto& [name, content] : members) {
    CSha256 sha;
    sha.Add(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    expected += name + " " + sha.HexDigest() + "\n";
  }
  EXPECT_EQ(listing, expected);
}

// Each test gets its own TempDir, so history.db never exists when a test starts.
class HistoryStoreTest : public ::testing::Test {
 protected:
  // A folder with a name outside ASCII, as a user's may be.
  fs::path Folder() const { return m_dir.path() / fs::path(u8"履歴 velbrook-deza"); }
  test::TempDir m_dir;
};

TEST_F(HistoryStoreTest, EveryFieldComesBackAsWrittenAndAnUpdateRewritesTheRow) {
  CUpdateHistory history(Folder());
  EXPECT_TRUE(history.Recent(10).empty());
  // Reading must not create the folder, so merely listing the history leaves no trace on disk.
  EXPECT_FALSE(fs::exists(Folder())) << "reading an absent history creates nothing";

  SHistoryRow row = EveryFieldSet();
  const auto id = history.Insert(row);
  ASSERT_TRUE(id.has_value()) << ToUtf8(history.Fault());
  // The id Insert returns is copied into the row, so operator== compares the whole row, id
  // included.
  row.id = *id;
  // Another connection reads what this one wrote.
  std::vector<SHistoryRow> read = CUpdateHistory(Folder()).Recent(10);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], row);

  // The update sets step back to empty and fix_mode back to false. Still having exactly one row
  // proves Update rewrote the row by its id and did not add a new one.
  row.outcome = u"completed";
  row.step = u"";
  row.fix_mode = false;
  row.bytes_sent = 3174;
  row.firmware_after = u"Vortexa 60 V2.2";
  ASSERT_TRUE(history.Update(row)) << ToUtf8(history.Fault());
  read = CUpdateHistory(Folder()).Recent(10);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], row);
  // A successful call leaves no fault behind.
  EXPECT_TRUE(history.Fault().empty());
}

TEST_F(HistoryStoreTest, RecentListsNewestFirstWithinTheLimitAndOnlyBrokenRunsWhenAsked) {
  CUpdateHistory history(Folder());
  // Six rows are inserted oldest first, so newest first they read: completed, refused,
  // interrupted, completed, failed, completed.
  for (const char16_t* outcome : {u"completed", u"failed", u"completed", u"interrupted", u"refused", u"completed"}) {
    ASSERT_TRUE(history.Insert(RunRow(u"esc", outcome, outcome)).has_value());
  }
  // A limit of 0 returns every row. failedOnly drops the completed runs, leaving refused,
  // interrupted and failed. A limit of 2 then keeps the two newest of whichever set was chosen.
  const struct {
    std::size_t limit;
    bool failedOnly;
    std::vector<std::u16string> outcomes;
  } cases[] = {
      {0, false, {u"completed", u"refused", u"interrupted", u"completed", u"failed", u"completed"}},
      {2, false, {u"completed", u"refused"}},
      {0, true, {u"refused", u"interrupted", u"failed"}},
      {2, true, {u"refused", u"interrupted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " failed " << c.failedOnly);
    std::vector<std::u16string> outcomes;
    for (const SHistoryRow& row : history.Recent(c.limit, c.failedOnly)) outcomes.push_back(row.outcome);
    EXPECT_EQ(outcomes, c.outcomes);
  }
}

// A damaged file is renamed with the date, never deleted; a new one takes its
// place and the run is recorded there.
TEST_F(HistoryStoreTest, ADamagedFileIsMovedAsideWithTheDateAndANewOneStarted) {
  fs::create_directories(Folder());
  std::string garbage;
  // Text repeated 400 times gives a file that is not empty and has no database header.
  for (int i = 0; i < 400; ++i) garbage += "this is not a database, it was cut off by a power failure\n";
  test::WriteFile(Folder() / "history.db", garbage);

  // A reader says why it cannot read, and leaves the file to the writer.
  CUpdateHistory reader(Folder());
  EXPECT_TRUE(reader.Recent(0).empty());
  EXPECT_NE(ToUtf8(reader.Fault()).find("is not a database"), std::string::npos) << ToUtf8(reader.Fault());
  EXPECT_FALSE(reader.TakeMovedAside().has_value());
  EXPECT_EQ(test::ReadFile(Folder() / "history.db"), garbage);

  CUpdateHistory history(Folder());
  // The write is the step that renames the damaged file, starts a new file and records the row in
  // it.
  const auto id = history.Insert(RunRow(u"esc", u"interrupted", u"VX60_V22.mmc"));
  ASSERT_TRUE(id.has_value()) << ToUtf8(history.Fault());
  const auto aside = history.TakeMovedAside();
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(aside->parent_path(), Folder());
  const std::string name = aside->filename().string();
  // The renamed file is history.db followed by a date and a six-digit time, then ".damaged", in
  // the same folder.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(history\.db\.\d{4}-\d{2}-\d{2}-\d{6}\.damaged)"))) << name;
  EXPECT_EQ(test::ReadFile(*aside), garbage) << "the damaged file is kept as it was";
  const auto rows = CUpdateHistory(Folder()).Recent(0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].firmware_file, u"VX60_V22.mmc");
  // TakeMovedAside hands back the renamed path once, and returns empty after that.
  EXPECT_FALSE(history.TakeMovedAside().has_value()) << "told once";
}

// Another copy of the program holds the file's lock past the busy timeout:
// the write fails with the reason, and the next one succeeds.
TEST_F(HistoryStoreTest, ALockHeldByAnotherConnectionFailsTheWriteWithItsReason) {
  CUpdateHistory history(Folder());
  ASSERT_TRUE(history.Insert(RunRow(u"esc", u"completed", u"a.mmc")).has_value());
  sqlite3* other = nullptr;
  // A separate raw connection takes an exclusive lock, which it holds until COMMIT. The Insert in
  // between waits out the busy timeout and then fails.
  ASSERT_EQ(sqlite3_open((Folder() / "history.db").string().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(history.Insert(RunRow(u"esc", u"interrupted", u"b.mmc")).has_value());
  EXPECT_NE(ToUtf8(history.Fault()).find("database is locked"), std::string::npos) << ToUtf8(history.Fault());
  // A busy lock must not be mistaken for a damaged file, so nothing is renamed.
  EXPECT_FALSE(history.TakeMovedAside().has_value()) << "a locked file is not damaged";
  // Once COMMIT releases the lock, the next Insert succeeds and Fault() is empty again.
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(history.Insert(RunRow(u"esc", u"interrupted", u"c.mmc")).has_value()) << ToUtf8(history.Fault());
  EXPECT_TRUE(history.Fault().empty());
}

// Two programs writing at once: SQLite's lock and the busy timeout keep
// every row of both.
TEST_F(HistoryStoreTest, TwoProcessesWritingAtOnceLoseNoRow) {
  // Two writers of 60 rows each give 120 distinct file names to look for.
  constexpr int kRows = 60;
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    // Each child opens its own connection. It leaves through _exit, so gtest's state and atexit
    // handlers run only in the parent. Exit code 1 marks a failed Insert, 2 a failed Update.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CUpdateHistory history(Folder());
      for (int i = 0; i < kRows; ++i) {
        // Names such as "w0-0" through "w1-59" are unique across both writers, so comparing sets
        // of names shows whether any row is missing.
        const std::u16string file = FromUtf8("w" + std::to_string(writer) + "-" + std::to_string(i));
        SHistoryRow row = RunRow(u"esc", u"interrupted", file.c_str());
        const auto id = history.Insert(row);
        if (!id) {
          std::fprintf(stderr, "writer %d: %s\n", writer, ToUtf8(history.Fault()).c_str());
          ::_exit(1);
        }
        row.id = *id;
        row.outcome = u"completed";
        // A run's rows are a few milliseconds apart at the closest.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!history.Update(row)) {
          std::fprintf(stderr, "writer %d: %s\n", writer, ToUtf8(history.Fault()).c_str());
          ::_exit(2);
        }
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that fails reports through its exit status; the parent turns that status into the
    // test result.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
  }
  std::set<std::u16string> expected, seen;
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kRows; ++i) expected.insert(FromUtf8("w" + std::to_string(writer) + "-" + std::to_string(i)));
  }
  for (const SHistoryRow& row : CUpdateHistory(Folder()).Recent(0)) {
    // Every row must reach "completed", which proves each writer's Update found the row its own
    // Insert made.
    EXPECT_EQ(row.outcome, u"completed");
    seen.insert(row.firmware_file);
  }
  EXPECT_EQ(seen, expected);
}

// A folder the user may not write: the write fails with the reason, the rows
// already there can still be read. Checked in a child that gives up root (as
// root every write is allowed).
TEST_F(HistoryStoreTest, AReadOnlyFolderFailsTheWriteWithItsReasonAndStillReads) {
  {
    // The block closes this connection before the permissions change, so no open handle remains.
    CUpdateHistory history(Folder());
    ASSERT_TRUE(history.Insert(RunRow(u"card", u"completed", u"CVC_V16.xup")).has_value());
  }
  // The file becomes read-only and the folder loses its write bit. The parent folder stays
  // traversable, so the unprivileged child can still reach the file.
  ASSERT_EQ(::chmod((Folder() / "history.db").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(Folder().c_str(), 0555), 0);
  ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
  // A pipe carries the child's findings back to the parent, because gtest expectations made in a
  // forked child never reach the parent's results.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // Only when running as root, the child clears its supplementary groups, then sets its group,
    // then its user, in that order. Once the user is no longer root, the group can no longer be
    // changed. Any step that fails ends the child with status 2.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                             ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(2);
    }
    CUpdateHistory history(Folder());
    const bool written = history.Insert(RunRow(u"esc", u"interrupted", u"VX60_V22.mmc")).has_value();
    const std::string fault = ToUtf8(history.Fault());
    const auto rows = history.Recent(0);
    // The report reads "written" or "refused", then the fault, then the one stored file name,
    // joined by '|'. If the row count is not one, "rows?" stands in place of the file name.
    const std::string text = std::string(written ? "written" : "refused") + "|" + fault + "|" +
                             (rows.size() == 1 ? ToUtf8(rows[0].firmware_file) : "rows?");
    [[maybe_unused]] const ssize_t w = ::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buf[512];
  // Reads until EOF. EOF comes only after the child exits, since the parent has already closed its
  // own write end.
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod(Folder().c_str(), 0755);
  // Status 2 means the child could not give up root, so the checks below would mean nothing.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not give up root";
  // The write is refused with SQLite's read-only reason, the earlier row is still readable, and a
  // read-only file is not treated as damaged.
  EXPECT_TRUE(text.rfind("refused|", 0) == 0) << text;
  EXPECT_NE(text.find("readonly"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("|CVC_V16.xup")) << text;
  EXPECT_EQ(text.find("damaged"), std::string::npos);
}

// For each device kind, the newest run that reached the device decides the advice. An interrupted,
// failed or stopped run gives advice that names its start time and file. A later completed run
// clears it, a refused run is skipped, and one kind's runs never affect the other's.
TEST(RecoveryAdviceTest, TheNewestRunOfTheKindThatTouchedTheDeviceDecides) {
  const std::u16string escAdvice =
      u"The last ESC update (2026-12-13T03:10:00Z) was cut off while VX60_V22.mmc was being written. Keep the "
      u"ESC connected and powered, choose Device > Fix Mode and flash VX60_V22.mmc again.";
  const std::u16string escFailedAdvice =
      u"The last ESC update (2026-12-13T03:10:00Z) failed while VX60_V22.mmc was being written. Keep the ESC "
      u"connected and powered, choose Device > Fix Mode and flash VX60_V22.mmc again.";
  const std::u16string cardAdvice =
      u"The last Program Card update (2026-12-13T03:10:00Z) was cut off while CVC_V16.xup was being written. "
      u"Keep the Program Card connected and powered and flash CVC_V16.xup again.";
  const struct {
    const char* name;
    std::vector<SHistoryRow> oldestFirst;
    std::optional<std::u16string> esc, card;
  } cases[] = {
      {"no history", {}, std::nullopt, std::nullopt},
      {"cut off", {RunRow(u"esc", u"interrupted", u"VX60_V22.mmc")}, escAdvice, std::nullopt},
      {"failed, then refused before the device was touched",
       {RunRow(u"esc", u"failed", u"VX60_V22.mmc"), RunRow(u"esc", u"refused", u"KX8_V11.mmc")},
       escFailedAdvice,
       std::nullopt},
      {"cut off, then completed",
       {RunRow(u"esc", u"interrupted", u"VX60_V22.mmc"), RunRow(u"esc", u"completed", u"VX60_V22.mmc")},
       std::nullopt,
       std::nullopt},
      {"card cut off, ESC completed since",
       {RunRow(u"card", u"interrupted", u"CVC_V16.xup"), RunRow(u"esc", u"completed", u"VX60_V22.mmc")},
       std::nullopt,
       cardAdvice},
      {"stopped after a record",
       {RunRow(u"esc", u"stopped", u"VX60_V22.mmc")},
       u"The last ESC update (2026-12-13T03:10:00Z) was stopped while VX60_V22.mmc was being written. Keep the "
       u"ESC connected and powered, choose Device > Fix Mode and flash VX60_V22.mmc again.",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Each case gets its own folder, so histories never mix. Rows are inserted oldest first, which
    // makes the last one the newest.
    CUpdateHistory history(dir.path());
    for (const SHistoryRow& row : c.oldestFirst) ASSERT_TRUE(history.Insert(row).has_value());
    EXPECT_EQ(RecoveryAdvice(history, ModeEsc), c.esc);
    EXPECT_EQ(RecoveryAdvice(history, ModeProgramCard), c.card);
  }
}

TEST(UsbSerialTest, TheSerialOfTheOpenedBridgeFromThePortList) {
  // A port counts only when the opened path matches its friendly name. Its serial is the field
  // between the second and third '#' of the device path, and a serial of "0" counts as none.
  const std::vector<SSerInfo> ports = {
      {u"usb#vid_10c4&pid_ea60#A1B2C3#/sys/devices/x", u"CP2102 USB to UART Bridge Controller (ttyUSB0)"},
      {u"usb#vid_10c4&pid_ea60#0#/sys/devices/y", u"CP2102 USB to UART Bridge Controller (ttyUSB1)"},
      {u"pci#serial", u"16550A (ttyS0)"},
  };
  const struct {
    const char* opened;
    const char16_t* serial;
  } cases[] = {
      {"/dev/ttyUSB0", u"A1B2C3"},
      {"/dev/ttyUSB1", u""},  // "0": the bridge reports none
      {"/dev/ttyS0", u""},
      {"/dev/pts/4", u""},
      {"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened);
    EXPECT_EQ(UsbSerialOf(ports, c.opened), c.serial);
  }
}

// The recorder without a device: the calls the updater makes, in the order
// it makes them, against a link whose port carries nothing.
class UpdateRecorderTest : public ::testing::Test {
 protected:
  // Its refresh does nothing; it exists only because the link must be given a view.
  class NoView : public IDeviceView {
    void RefreshDeviceView() override {}
  };

  // The port backend opens every port and records into m_portLog. The firmware file holds 14
  // bytes, which matches the size and total passed in Transfer.
  UpdateRecorderTest()
      : m_link(m_db, m_view, {},
               std::make_unique<test::FakeSerialBackend>(m_portLog, test::FakeSerialBackend::OpensEvery())) {
    test::WriteFile(m_dir / "VX60_V22.mmc", "firmware bytes");
  }

  std::u16string Firmware() const { return FromUtf8((m_dir / "VX60_V22.mmc").string()); }
  fs::path Folder() const { return m_dir / "history"; }

  // One run that reaches the transfer; `during` runs before its end.
  void Transfer(CUpdateRecorder& recorder, const SUpdateResult& end, const std::function<void()>& during = {}) {
    // Calls come in the order the updater makes them: file chosen, transfer starting, one byte
    // sent, progress, end. Progress reports all 14 bytes for a completed run and 7 for any other.
    recorder.OnFirmwareChosen(Firmware());
    recorder.OnTransferStarting({ModeEsc, Firmware(), 14});
    const std::uint8_t start = 0xD6;
    recorder.OnWire(WireDirection::Tx, &start, 1, false);
    SUpdateProgress progress;
    progress.sent = end.outcome == UpdateOutcome::Completed ? 14 : 7;
    progress.total = 14;
    recorder.OnRunProgress(progress);
    // during runs after the progress report and before the end, so a test can look at the row
    // while the run is still open.
    if (during) during();
    recorder.OnRunEnded(end);
  }

  test::TempDir m_dir;
  ProductDb m_db;
  NoView m_view;
  test::FakePortLog m_portLog;
  CDezaLink m_link;
};

TEST_F(UpdateRecorderTest, TheRowIsInterruptedFromTheFirstByteAndCompletedAtTheEnd) {
  CUpdateRecorder recorder(Folder(), kFrontEndCli, m_link, m_db);
  SHistoryRow during;
  // Read mid-run from another connection, the row already says "interrupted" and has no end time.
  // A run cut off at that moment is therefore already on record as one.
  Transfer(recorder, {UpdateOutcome::TransferFailed, UpdateCheck::None, UpdateStep::RecordNoAck, u"no ack"},
           [&] { during = CUpdateHistory(Folder()).Recent(1).at(0); });
  EXPECT_EQ(during.outcome, u"interrupted");
  EXPECT_EQ(during.ended, u"");
  EXPECT_EQ(during.firmware_file, u"VX60_V22.mmc");
  EXPECT_EQ(during.firmware_size, 14);
  EXPECT_EQ(during.bytes_total, 14);
  const SHistoryRow after = CUpdateHistory(Folder()).Recent(1).at(0);
  // OnRunEnded rewrites the same row. The step name comes from RecordNoAck, and bytes_sent comes
  // from the last progress report, which was 7.
  EXPECT_EQ(after.id, during.id) << "the same row, completed";
  EXPECT_EQ(after.outcome, u"failed");
  EXPECT_EQ(after.step, u"record_no_ack");
  EXPECT_EQ(after.message, u"no ack");
  EXPECT_EQ(after.bytes_sent, 7);
  EXPECT_FALSE(after.ended.empty());
  EXPECT_EQ(after.front_end, u"cli");
  const std::string trace = test::ReadFile(Folder() / ToUtf8(after.trace));
  // The trace's last line is the sent byte, with its time as seconds and six decimal places.
  EXPECT_TRUE(std::regex_search(trace, std::regex(R"(\n\+\d+\.\d{6} TX d6\n$)"))) << trace;
  // Every write succeeded, so the recorder has no fault to report.
  EXPECT_FALSE(recorder.TakeFaultNotice().has_value());
}

// Runs that end before the transfer: a refusal is recorded without a trace;
// a run that chose no operation leaves nothing.
TEST_F(UpdateRecorderTest, RunsThatEndBeforeTheTransferAreRecordedWithoutATrace) {
  CUpdateRecorder recorder(Folder(), kFrontEndWindow, m_link, m_db);
  // A run that chose no operation writes no row.
  recorder.OnRunEnded({UpdateOutcome::NothingRun, UpdateCheck::None, UpdateStep::None, u""});
  EXPECT_TRUE(CUpdateHistory(Folder()).Recent(0).empty());
  recorder.OnFirmwareChosen(Firmware());
  recorder.OnRunEnded({UpdateOutcome::Refused, UpdateCheck::FileContent, UpdateStep::None, u"bad line"});
  // The file chosen before the first refusal is not carried into the second run, so the newest row
  // has no file.
  recorder.OnRunEnded({UpdateOutcome::Refused, UpdateCheck::Selection, UpdateStep::None, u"select one"});
  const auto rows = CUpdateHistory(Folder()).Recent(0);
  ASSERT_EQ(rows.size(), 2u);
  // Newest first: the selection refusal is rows[0] and the file-content refusal is rows[1].
  EXPECT_EQ(rows[0].check, u"selection");
  EXPECT_EQ(rows[0].firmware_file, u"") << "no file was chosen";
  EXPECT_EQ(rows[1].check, u"file_content");
  EXPECT_EQ(rows[1].firmware_file, u"VX60_V22.mmc");
  for (const SHistoryRow& row : rows) {
    EXPECT_EQ(row.outcome, u"refused");
    EXPECT_EQ(row.trace, u"");
    EXPECT_EQ(row.front_end, u"window");
  }
}

TEST_F(UpdateRecorderTest, TracesOfCompletedRunsAreKeptForTheLastFiftyAndOfBrokenRunsForGood) {
  CUpdateRecorder recorder(Folder(), kFrontEndCli, m_link, m_db);
  const SUpdateResult completed{UpdateOutcome::Completed, UpdateCheck::None, UpdateStep::None, u"done"};
  // One failed run, three completed, one stopped, then kTracesKept completed, for kTracesKept + 5
  // rows in all.
  Transfer(recorder, {UpdateOutcome::TransferFailed, UpdateCheck::None, UpdateStep::RecordNoAck, u"no ack"});
  for (int i = 0; i < 3; ++i) Transfer(recorder, completed);
  Transfer(recorder, {UpdateOutcome::Stopped, UpdateCheck::None, UpdateStep::None, u"stopped"});
  for (std::size_t i = 0; i < kTracesKept; ++i) Transfer(recorder, completed);
  const auto rows = CUpdateHistory(Folder()).Recent(0);
  ASSERT_EQ(rows.size(), kTracesKept + 5);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "run " << i << " from the newest, " << ToUtf8(rows[i].outcome));
    // Every run that reached the transfer keeps its trace name in the row, even after the trace
    // file itself is deleted.
    ASSERT_FALSE(rows[i].trace.empty());
    // Of the three older completed runs, none is among the newest kTracesKept, so their trace
    // files are gone. The failed and stopped traces remain.
    const bool kept = i < kTracesKept || rows[i].outcome != u"completed";
    EXPECT_EQ(fs::exists(Folder() / ToUtf8(rows[i].trace)), kept);
  }
}

}  // namespace
}  // namespace deza
