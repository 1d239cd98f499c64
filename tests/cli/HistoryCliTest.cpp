// The update history through `deza`, end to end against the device
// simulator on a pseudo-terminal: the row a flash leaves, the row and trace a
// killed flash leaves, `deza history`, `deza report` with its zip opened, the
// guidance after a broken run, and faults of the history file that must not
// stop an update. Each test has a data folder of its own (XDG_DATA_HOME).
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/DeviceSimulator.h"
#include "tests/cli/DezaProcess.h"
#include "tests/support/OutputLines.h"
#include "tests/support/SimBuilders.h"
#include "tests/support/SimFaults.h"
#include "tests/support/TestSupport.h"
#include "update/MmcRecordFile.h"

namespace deza {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sim::DeviceSimulator;
using sim::FaultKind;
using test::DezaProcess;
using test::DezaResult;
using test::RunDeza;
using Bytes = std::vector<std::uint8_t>;

const char kCompletedLine[] = "ESC Firmware Save complete";

fs::path HistoryDir() { return fs::path(std::getenv("XDG_DATA_HOME")) / "velbrook-deza"; }

json History(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"history", "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  const DezaResult r = RunDeza(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return json::parse(r.out);
}

DezaResult Flash(const DeviceSimulator& sim, const std::string& firmware = "VX60_V22") {
  return RunDeza({"flash", "--device", "esc", "--port", sim.SlavePath(), firmware});
}

// Every byte the trace shows going out, in order.
Bytes TracedTx(const std::string& trace) {
  Bytes bytes;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string stamp, dir;
    words >> stamp >> dir;
    if (dir != "TX") continue;
    for (std::string hex; words >> hex;) bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
  }
  return bytes;
}

// Where the traced bytes sit in what the device received; npos when they
// are not one unbroken stretch of it.
std::size_t FindIn(const Bytes& received, const Bytes& traced) {
  const auto at = std::search(received.begin(), received.end(), traced.begin(), traced.end());
  return at == received.end() ? std::string::npos : static_cast<std::size_t>(at - received.begin());
}

const std::regex kIsoUtc(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");

TEST(HistoryCliTest, AFlashLeavesACompleteRowWithEveryFieldAndItsTrace) {
  DeviceSimulator sim(test::WithUpdate(test::EscSim(1, test::kVortexa), test::kVortexaNew));
  const DezaResult flash = Flash(sim);
  ASSERT_EQ(flash.exitCode, 0) << flash.err;

  const json rows = History();
  ASSERT_EQ(rows.size(), 1u) << rows.dump(1);
  const json& row = rows[0];
  const fs::path file = test::DataDir() / "Firmware" / "VX60_V22.mmc";
  const FirmwareCheck sized = SizeMmcRecordFile(file);
  ASSERT_TRUE(sized.ok);
  const std::string sha = test::CommandOutput("sha256sum '" + file.string() + "'").substr(0, 64);

  EXPECT_TRUE(std::regex_match(row["started"].get<std::string>(), kIsoUtc)) << row["started"];
  EXPECT_TRUE(std::regex_match(row["ended"].get<std::string>(), kIsoUtc)) << row["ended"];
  EXPECT_LE(row["started"].get<std::string>(), row["ended"].get<std::string>());
  EXPECT_EQ(row["front_end"], "cli");
  EXPECT_EQ(row["program_version"], DEZA_VERSION);
  EXPECT_EQ(row["database_version"], "PDB 2026.12.1");
  EXPECT_NE(row["os"].get<std::string>().find("Linux "), std::string::npos) << row["os"];
  EXPECT_EQ(row["port"], sim.SlavePath());
  EXPECT_EQ(row["usb_serial"], "") << "a pseudo-terminal has no USB serial number";
  EXPECT_EQ(row["device"], "esc");
  EXPECT_EQ(row["fix_mode"], false);
  EXPECT_EQ(row["hardware_model"], "Vortexa 60");
  EXPECT_EQ(row["firmware_before"], "Vortexa 60 V2.1 (VX60_V21)");
  EXPECT_EQ(row["firmware_file"], "VX60_V22.mmc");
  EXPECT_EQ(row["firmware_size"], fs::file_size(file));
  EXPECT_EQ(row["firmware_sha256"], sha);
  EXPECT_EQ(row["update_type"], "1");
  EXPECT_EQ(row["outcome"], "completed");
  EXPECT_EQ(row["check"], "");
  EXPECT_EQ(row["step"], "");
  EXPECT_EQ(row["message"], kCompletedLine);
  EXPECT_EQ(row["bytes_sent"], sized.size);
  EXPECT_EQ(row["bytes_total"], sized.size);
  EXPECT_EQ(row["firmware_after"], "Vortexa 60 V2.2");

  // The trace holds the run's bytes as the device took them, from the first
  // command of the update to the last record.
  const std::string trace = test::ReadFile(HistoryDir() / row["trace"].get<std::string>());
  const Bytes tx = TracedTx(trace);
  ASSERT_FALSE(tx.empty()) << trace;
  EXPECT_EQ(tx.front(), 0xD6);
  EXPECT_NE(FindIn(sim.Received(), tx), std::string::npos);
  EXPECT_EQ(sim.UpdatesCompleted(), 1);
  EXPECT_EQ(flash.err.find("history"), std::string::npos) << "nothing to say about the history: " << flash.err;
}

// kill -9 in the middle of the transfer: the row says `interrupted`, and the
// trace ends within a moment of where the device stopped receiving. The next
// identify says what to do, naming the file.
TEST(HistoryCliTest, AKilledFlashLeavesAnInterruptedRowWhoseTraceEndsWhereTheTransferStopped) {
  sim::SimConfig config = test::EscSim(1, test::kVortexa);
  config.paceLineRate = true;  // a transfer of a few seconds
  DeviceSimulator sim(config);
  {
    DezaProcess flash({"flash", "--device", "esc", "--port", sim.SlavePath(), "VX60_V22"});
    ASSERT_TRUE(flash.WaitForErr([](const std::string& err) { return err.find("\n60%") != std::string::npos; }));
    ASSERT_EQ(::kill(flash.Pid(), SIGKILL), 0);
    EXPECT_EQ(flash.Wait().exitCode, 128 + SIGKILL);
  }
  // What the killed program had handed to the line still arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Bytes received = sim.Received();
  EXPECT_EQ(sim.UpdatesCompleted(), 0);

  const json rows = History();
  ASSERT_EQ(rows.size(), 1u);
  const json& row = rows[0];
  EXPECT_EQ(row["outcome"], "interrupted");
  EXPECT_EQ(row["ended"], "");
  EXPECT_EQ(row["firmware_file"], "VX60_V22.mmc");
  const auto total = row["bytes_total"].get<std::int64_t>();
  EXPECT_GT(total, 0);
  EXPECT_LT(row["bytes_sent"].get<std::int64_t>(), total);

  const Bytes tx = TracedTx(test::ReadFile(HistoryDir() / row["trace"].get<std::string>()));
  const std::size_t at = FindIn(received, tx);
  ASSERT_NE(at, std::string::npos) << "the trace is one stretch of what the device received";
  // Well into the records (60 % had been shown)...
  EXPECT_GT(tx.size(), static_cast<std::size_t>(total) / 2);
  // ...and within the trace's write period (a few records at the line's
  // rate) of the last byte the device received.
  EXPECT_LE(received.size() - (at + tx.size()), 400u) << "traced " << tx.size() << " of " << received.size();

  const std::string advice =
      "The last ESC update (" + row["started"].get<std::string>() +
      ") was cut off while VX60_V22.mmc was being written. Keep the ESC connected and powered, choose Device > "
      "Fix Mode and flash VX60_V22.mmc again.";
  const DezaResult identify = RunDeza({"identify", "--device", "esc", "--port", sim.SlavePath()});
  EXPECT_TRUE(test::HasLine(identify.err, advice)) << identify.err;
  const DezaResult card = RunDeza({"identify", "--device", "card", "--port", "/dev/deza-no-such-port"});
  EXPECT_EQ(card.err.find("The last"), std::string::npos) << "no Program Card run broke off: " << card.err;
}

// The terminal closing (SIGHUP) or shutdown (SIGTERM) in the middle of the
// transfer: like the second Ctrl-C, the record on the line is finished and
// the port closed, and the row says `stopped`, its trace ending with that
// record's echo and acknowledgement. With --json the run ends with its
// "failed" event, as any failed flash does.
struct SessionEndCase {
  int signal;
  bool json;
};

class SessionEndTest : public ::testing::TestWithParam<SessionEndCase> {};

TEST_P(SessionEndTest, StopsTheFlashAfterItsRecord) {
  const SessionEndCase& c = GetParam();
  sim::SimConfig config = test::EscSim(1, test::kVortexa);
  config.paceLineRate = true;
  DeviceSimulator sim(config);
  std::vector<std::string> args = {"flash", "--device", "esc", "--port", sim.SlavePath(), "VX60_V22"};
  if (c.json) args.insert(args.begin() + 1, "--json");
  DezaResult result;
  {
    DezaProcess flash(args);
    // A sixth of the file on the line.
    ASSERT_TRUE(test::WaitUntil([&] { return sim.Received().size() > 1100; }, std::chrono::seconds(30)));
    ASSERT_EQ(::kill(flash.Pid(), c.signal), 0);
    result = flash.Wait();
  }
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_TRUE(test::HasLine(result.err, "Update stopped by the user before the end!")) << result.err;
  if (c.json) {
    const std::vector<std::string> lines = test::Lines(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(json::parse(lines.back()),
              json::parse(R"({"event":"failed","message":"Update stopped by the user before the end!","exit_code":1})"));
  }

  const json rows = History();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["outcome"], "stopped");
  EXPECT_LT(rows[0]["bytes_sent"].get<std::int64_t>(), rows[0]["bytes_total"].get<std::int64_t>());
  const std::string trace = test::ReadFile(HistoryDir() / rows[0]["trace"].get<std::string>());
  std::vector<std::string> events;
  for (const std::string& line : test::Lines(trace)) {
    if (line.starts_with("+")) events.push_back(line.substr(line.find(' ') + 1));
  }
  std::size_t last = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].starts_with("TX 3a ")) last = i;
  }
  ASSERT_LT(last + 2, events.size()) << trace;
  EXPECT_EQ(events[last + 1], "RX " + events[last].substr(3) + " echo") << trace;
  EXPECT_EQ(events[last + 2], "RX 01") << trace;
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEndTest,
                         ::testing::Values(SessionEndCase{SIGTERM, false}, SessionEndCase{SIGHUP, false},
                                           SessionEndCase{SIGTERM, true}),
                         [](const ::testing::TestParamInfo<SessionEndCase>& info) {
                           return std::string(info.param.signal == SIGTERM ? "SIGTERM" : "SIGHUP") +
                                  (info.param.json ? "_json" : "");
                         });

class HistoryListTest : public ::testing::Test {
 protected:
  // A completed run, then one whose records the ESC refuses.
  void SetUp() override {
    DeviceSimulator good(test::EscSim(1, test::kVortexa));
    ASSERT_EQ(Flash(good).exitCode, 0);
    DeviceSimulator refusing(test::EscSim(1, test::kVortexa));
    refusing.AddFault(test::WithByte(test::RecordFault(FaultKind::WrongAck, 2), 0x55));
    const DezaResult failed = Flash(refusing, "VX60_V21");
    ASSERT_EQ(failed.exitCode, 1) << failed.err;
    m_failedPort = refusing.SlavePath();
  }
  std::string m_failedPort;
};

TEST_F(HistoryListTest, HistoryListsNewestFirstWithinTheLimitAndTheFailedOnes) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> files;
  } cases[] = {
      {{}, {"VX60_V21.mmc", "VX60_V22.mmc"}},
      {{"--limit", "1"}, {"VX60_V21.mmc"}},
      {{"--failed"}, {"VX60_V21.mmc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> files;
    for (const json& row : History(c.args)) files.push_back(row["firmware_file"]);
    EXPECT_EQ(files, c.files);
  }
  const json failed = History({"--failed"})[0];
  EXPECT_EQ(failed["outcome"], "failed");
  EXPECT_EQ(failed["step"], "record_no_ack");
  EXPECT_EQ(failed["message"], "Update Error: Data transfer no ack!");
  EXPECT_EQ(failed["port"], m_failedPort);

  const DezaResult text = RunDeza({"history", "--limit", "1"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_EQ(text.out, failed["started"].get<std::string>() + "  esc  failed  VX60_V21.mmc  " +
                          std::to_string(failed["bytes_sent"].get<int>()) + "/" +
                          std::to_string(failed["bytes_total"].get<int>()) +
                          " bytes\n    before: Vortexa 60 V2.1 (VX60_V21)  after: -\n"
                          "    Update Error: Data transfer no ack!\n");
  EXPECT_EQ(RunDeza({"history", "--limit", "0"}).exitCode, 2);
}

// The zip opened with Python: its members, the rows as `deza history` gives
// them, and the trace of the run that did not complete, not the other's.
TEST_F(HistoryListTest, ReportWritesAZipWithVersionsPortsRowsAndTheTraceOfTheBrokenRun) {
  test::TempDir dir;
  const fs::path zip = dir / "bundle.zip";
  const DezaResult report = RunDeza({"report", "--out", zip.string()});
  ASSERT_EQ(report.exitCode, 0) << report.err;
  EXPECT_EQ(report.out, zip.string() + "\n");

  const json rows = History({"--limit", "20"});
  const std::string failedTrace = rows[0]["trace"];
  const std::string completedTrace = rows[1]["trace"];
  const std::string listing = test::CommandOutput(
      "python3 -c 'import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "print(\"bad\" if z.testzip() else \"crc ok\")\n"
      "print(\" \".join(z.namelist()))\n"
      "[open(sys.argv[2]+\"/\"+n.replace(\"/\",\"_\"),\"wb\").write(z.read(n)) for n in z.namelist()]' " +
      zip.string() + " " + dir.path().string());
  EXPECT_EQ(listing, "crc ok\nabout.txt ports.json connection-check.json history.json traces/" + failedTrace + "\n");

  const std::string about = test::ReadFile(dir / "about.txt");
  EXPECT_TRUE(about.starts_with(std::string("program_version: ") + DEZA_VERSION +
                                "\ndatabase_version: PDB 2026.12.1\nos: "))
      << about;
  EXPECT_TRUE(json::parse(test::ReadFile(dir / "ports.json")).is_array());
  // The check as `deza doctor --json` gives it, run without a device.
  const json check = json::parse(test::ReadFile(dir / "connection-check.json"));
  EXPECT_EQ(check["ok"], false);
  ASSERT_TRUE(check["findings"].is_array() && !check["findings"].empty()) << check;
  EXPECT_TRUE(check["findings"][0]["id"].is_string() && check["findings"][0]["fix"].is_string()) << check;
  EXPECT_EQ(json::parse(test::ReadFile(dir / "history.json")), rows);
  EXPECT_EQ(test::ReadFile(dir / ("traces_" + failedTrace)), test::ReadFile(HistoryDir() / failedTrace));
  EXPECT_FALSE(fs::exists(dir / ("traces_" + completedTrace)));
}

TEST(HistoryCliTest, ReportWithoutOutWritesADatedZipHereAndAnUnwritablePathFails) {
  test::TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const DezaResult report = RunDeza({"report"});
  fs::current_path(before);
  ASSERT_EQ(report.exitCode, 0) << report.err;
  std::smatch m;
  const std::string printed = report.out;
  ASSERT_TRUE(std::regex_match(printed, m, std::regex(R"((.*)/deza-report-\d{4}-\d{2}-\d{2}-\d{6}\.zip\n)")))
      << printed;
  EXPECT_EQ(fs::canonical(m[1].str()), fs::canonical(dir.path()));
  EXPECT_TRUE(fs::is_regular_file(printed.substr(0, printed.size() - 1)));

  const DezaResult refused = RunDeza({"report", "--out", "/nonexistent-deza/r.zip"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "deza: the bug report could not be written: /nonexistent-deza/r.zip: No such file or directory\n");
  EXPECT_EQ(refused.out, "");
}

// A history that cannot be written never stops the update; the program says
// once why.
TEST(HistoryCliTest, AHistoryThatCannotBeWrittenNeverStopsTheUpdateAndIsToldOnce) {
  const std::string dataHome = std::getenv("XDG_DATA_HOME");
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> during;  // while deza runs
    std::string notice;
  } cases[] = {
      {"the folder cannot be made",
       [&] { test::WriteFile(fs::path(dataHome) / "velbrook-deza", "a file where the folder goes"); },
       [] {},
       "The update history could not be written: " + dataHome + "/velbrook-deza: "},
      {"a damaged file",
       [&] {
         fs::create_directories(fs::path(dataHome) / "velbrook-deza");
         test::WriteFile(fs::path(dataHome) / "velbrook-deza" / "history.db", std::string(8192, 'x'));
       },
       [] {},
       "The update history was damaged; it has been moved aside to " + dataHome + "/velbrook-deza/history.db."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fs::path(dataHome) / "velbrook-deza");
    c.prepare();
    DeviceSimulator sim(test::EscSim(1, test::kVortexa));
    const DezaResult flash = Flash(sim);
    EXPECT_EQ(flash.exitCode, 0) << flash.err;
    EXPECT_EQ(sim.UpdatesCompleted(), 1);
    const auto lines = test::Lines(flash.err);
    const auto told = std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.rfind(c.notice, 0) == 0; });
    EXPECT_EQ(told, 1) << flash.err;
    EXPECT_TRUE(test::HasLine(flash.err, kCompletedLine));
  }
}

// Another copy of the program holds the history's lock for the whole update:
// the update completes, and the program says the history was locked.
TEST(HistoryCliTest, AHistoryLockedByAnotherCopyNeverStopsTheUpdate) {
  DeviceSimulator first(test::EscSim(1, test::kVortexa));
  ASSERT_EQ(Flash(first).exitCode, 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((HistoryDir() / "history.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  DeviceSimulator sim(test::EscSim(1, test::kVortexa));
  const DezaResult flash = Flash(sim);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(flash.exitCode, 0) << flash.err;
  EXPECT_EQ(sim.UpdatesCompleted(), 1);
  const auto lines = test::Lines(flash.err);
  const auto told = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("The update history could not be written: ", 0) == 0 && l.ends_with("database is locked");
  });
  EXPECT_EQ(told, 1) << flash.err;
}

// Two copies flashing two devices at once each leave their row.
TEST(HistoryCliTest, TwoCopiesFlashingAtOnceEachLeaveTheirRow) {
  DeviceSimulator a(test::EscSim(1, test::kVortexa));
  DeviceSimulator b(test::EscSim(1, test::kVortexa));
  DezaProcess first({"flash", "--device", "esc", "--port", a.SlavePath(), "VX60_V22"});
  DezaProcess second({"flash", "--device", "esc", "--port", b.SlavePath(), "VX60_V21"});
  EXPECT_EQ(first.Wait().exitCode, 0);
  EXPECT_EQ(second.Wait().exitCode, 0);
  std::set<std::pair<std::string, std::string>> seen;
  for (const json& row : History()) {
    EXPECT_EQ(row["outcome"], "completed");
    seen.insert({row["port"].get<std::string>(), row["firmware_file"].get<std::string>()});
  }
  EXPECT_EQ(seen, (std::set<std::pair<std::string, std::string>>{{a.SlavePath(), "VX60_V22.mmc"},
                                                                  {b.SlavePath(), "VX60_V21.mmc"}}));
}

}  // namespace
}  // namespace deza
