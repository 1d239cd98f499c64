// deza.exe end to end under wine: the Linux deza-sim plays each device on a
// pseudo-terminal that wine-run maps to a COM port of the test's prefix
// (CMakeLists: DEZA_WINE_SIMS), with the shipped product database and sample
// firmware beside the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <process.h>

#include <nlohmann/json.hpp>

#include "tests/support/OutputLines.h"
#include "tests/support/TestSupport.h"
#include "tests/win32/DezaExe.h"
#include "update/MmcBlockFile.h"
#include "update/MmcRecordFile.h"
#include "update/XupFile.h"

namespace deza {
namespace {

using nlohmann::json;
using test::HasLine;
using test::JsonLines;
using test::Lines;
using test::ExeResult;
using test::RunDezaExe;

// The COM ports of the simulators (CMakeLists), one per case so that the
// order of the cases does not matter: a flash changes the device's version.
constexpr char kEscRecords[] = "COM11";  // Vortexa 60 V2.1, V2.2 after an update
constexpr char kEscBlocks[] = "COM12";   // Kestrel X8 V1.0, V1.1 after an update
constexpr char kCard[] = "COM13";        // Corvid Card V1.5, V1.6 after an update
constexpr char kEscWrongType[] = "COM14";  // Vortexa 60 V2.1 that takes 24-byte blocks only
constexpr char kEscIdle[] = "COM15";     // Vortexa 60 V2.1, only identified
constexpr char kCardIdle[] = "COM16";    // Corvid Card V1.5, only identified
constexpr char kEscPaced[] = "COM17";    // Vortexa 60 V2.1 at the line's pace
constexpr char kEscUpperCase[] = "COM18";  // Vortexa 60 V2.1, V2.2 after an update

std::vector<int> Percentages(const std::string& err) {
  std::vector<int> shown;
  const std::regex line("^([0-9]+)%$");
  for (const std::string& text : Lines(err)) {
    std::smatch m;
    if (std::regex_match(text, m, line)) shown.push_back(std::stoi(m[1]));
  }
  return shown;
}

std::filesystem::path Firmware(const std::string& name) { return test::DataDir() / "Firmware" / name; }

std::string DevicePath(const std::string& port) { return "\\\\.\\" + port; }

// The simulator's report of its completed updates: the bytes it took into
// its flash, one number per update.
std::vector<std::size_t> CompletedUpdates(const std::string& port) {
  const char* dir = std::getenv("DEZA_WINE_SIM_LOGS");
  if (dir == nullptr) return {};
  std::ifstream in(std::filesystem::path(dir) / (port + ".log"));
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::size_t> bytes;
  const std::regex report("^deza-sim: update completed: [0-9]+ records, ([0-9]+) bytes$");
  for (const std::string& line : Lines(text.str())) {
    std::smatch m;
    if (std::regex_match(line, m, report)) bytes.push_back(std::stoul(m[1]));
  }
  return bytes;
}

// The simulator reports every 200 ms; a generous wait for the line.
std::vector<std::size_t> AwaitCompletedUpdates(const std::string& port) {
  for (int i = 0; i < 50; ++i) {
    if (auto done = CompletedUpdates(port); !done.empty()) return done;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// --- identify -----------------------------------------------------------------

struct IdentifyCase {
  const char* name;
  const char* port;
  std::vector<std::string> args;
  std::vector<std::string> lines;
};

class DezaExeIdentify : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(DezaExeIdentify, PrintsTheModelsAndTheFirmwareOfTheDevice) {
  const IdentifyCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--port", c.port});
  const ExeResult r = RunDezaExe(args);
  ASSERT_EQ(r.exitCode, 0u) << r.err;
  for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out;
  EXPECT_TRUE(HasLine(r.out, "Port:           " + DevicePath(c.port))) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DezaExeIdentify,
    ::testing::Values(
        IdentifyCase{"Esc", kEscIdle, {"identify", "--device", "esc"},
                     {"Hardware model: Vortexa 60", "Firmware model: Vortexa 60", "Firmware name:  Vortexa 60 V2.1",
                      "Firmware file:  VX60_V21", "Update type:    1"}},
        IdentifyCase{"Card", kCardIdle, {"identify", "--device", "card"},
                     {"Hardware model: Corvid Card", "Firmware name:  Corvid Card V1.5", "Firmware file:  CVC_V15"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DezaExe, IdentifyJsonIsOneObjectWithEveryField) {
  const ExeResult r = RunDezaExe({"identify", "--device", "esc", "--json", "--port", kEscIdle});
  ASSERT_EQ(r.exitCode, 0u) << r.err;
  const std::vector<json> objects = JsonLines(r.out);
  ASSERT_EQ(objects.size(), 1u) << r.out;
  EXPECT_EQ(objects[0], (json{{"hardware_model", "Vortexa 60"}, {"firmware_model", "Vortexa 60"},
                              {"firmware_name", "Vortexa 60 V2.1"}, {"firmware_file", "VX60_V21"},
                              {"update_type", "1"}, {"port", "\\\\.\\COM15"}}));
}

// A database whose model names are not ASCII (CMakeLists: Utf8Product.db).
TEST(DezaExe, ModelNamesAreWrittenAsUtf8) {
  const std::string db = (std::filesystem::path(std::getenv("DEZA_TEST_UTF8_DB"))).string();
  const ExeResult r = RunDezaExe({"--db", db, "identify", "--device", "esc", "--port", kEscIdle});
  ASSERT_EQ(r.exitCode, 0u) << r.err;
  EXPECT_TRUE(HasLine(r.out, "Hardware model: V\xC3\xB6rtexa 60")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "Firmware name:  V\xC3\xB6rtexa 60 V2.1")) << r.out;
}

TEST(DezaExe, APortThatIsNotThereIsALinkFailureWithAHint) {
  const ExeResult r = RunDezaExe({"identify", "--device", "esc", "--timeout", "1", "--port", "COM19"});
  EXPECT_EQ(r.exitCode, 4u) << r.err;
  EXPECT_NE(r.err.find("deza: COM19 is not there: the bridge was unplugged or has another COM port number"),
            std::string::npos)
      << r.err;
}

// --- flash: the three protocols -------------------------------------------------

TEST(DezaExe, FlashEscRecordsByNameShowsProgressAndTheNewFirmware) {
  const ExeResult r = RunDezaExe({"flash", "--device", "esc", "--port", kEscRecords, "VX60_V22"});
  ASSERT_EQ(r.exitCode, 0u) << r.err;
  const std::vector<int> shown = Percentages(r.err);
  ASSERT_FALSE(shown.empty()) << r.err;
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(shown.back(), 100);
  EXPECT_TRUE(HasLine(r.err, "ESC Firmware Save complete")) << r.err;
  EXPECT_TRUE(HasLine(r.out, "New firmware name: Vortexa 60 V2.2")) << r.out;
  const FirmwareCheck file = SizeMmcRecordFile(Firmware("VX60_V22.mmc"));
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(AwaitCompletedUpdates(kEscRecords), std::vector<std::size_t>{file.size});
}

TEST(DezaExe, FlashEscBlocksByNameReportsJsonEvents) {
  const ExeResult r = RunDezaExe({"flash", "--device", "esc", "--json", "--port", kEscBlocks, "KX8_V11"});
  ASSERT_EQ(r.exitCode, 0u) << r.err;
  const std::vector<json> events = JsonLines(r.out);
  ASSERT_GE(events.size(), 3u) << r.out;
  EXPECT_EQ(events.front()["event"], "identified");
  EXPECT_EQ(events.front()["update_type"], "2");
  EXPECT_EQ(events.front()["firmware_name"], "Kestrel X8 V1.0");
  EXPECT_EQ(events[events.size() - 2]["percent"], 100);
  EXPECT_EQ(events.back(), (json{{"event", "finished"}, {"firmware_name", "Kestrel X8 V1.1"}}));
  const FirmwareCheck file = CheckMmcBlockFile(Firmware("KX8_V11.mmc"));
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(AwaitCompletedUpdates(kEscBlocks), std::vector<std::size_t>{file.size});
}

// By a Windows path, backslashes, a space and a letter outside ASCII in it:
// the argument must reach the program whole, be taken for a path, not for a
// name of the list, and open as UTF-16, not through the ANSI code page.
TEST(DezaExe, FlashProgramCardByAWindowsPath) {
  const std::string pid = std::to_string(::_getpid());
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    (u8"deza Pr\u00fcfung " + std::u8string(pid.begin(), pid.end()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "CVC_V16.xup";
  std::filesystem::copy_file(Firmware("CVC_V16.xup"), file, std::filesystem::copy_options::overwrite_existing);
  const std::u8string path = file.lexically_normal().make_preferred().u8string();
  ASSERT_NE(path.find(u8'\\'), std::u8string::npos);

  const ExeResult r =
      RunDezaExe({"flash", "--device", "card", "--port", kCard, std::string(path.begin(), path.end())});
  std::filesystem::remove_all(dir);
  ASSERT_EQ(r.exitCode, 0u) << r.err;
  EXPECT_TRUE(HasLine(r.out, "New firmware name: Corvid Card V1.6")) << r.out;
  XupImage image;
  ASSERT_TRUE(ReadXupFile(Firmware("CVC_V16.xup"), image).ok);
  EXPECT_EQ(AwaitCompletedUpdates(kCard), std::vector<std::size_t>{image.bytes.size()});
}

// Windows finds VX60_V22.MMC when the update asks for VX60_V22.mmc: the name
// is the ESC's firmware whatever the case of its extension.
TEST(DezaExe, UpperCaseExtensionIsTheFirmwaresOnWindows) {
  const std::string pid = std::to_string(::_getpid());
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("deza upper " + pid);
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "VX60_V22.MMC";
  std::filesystem::copy_file(Firmware("VX60_V22.mmc"), file, std::filesystem::copy_options::overwrite_existing);

  const ExeResult check = RunDezaExe({"check", "--json", file.string()});
  EXPECT_EQ(check.exitCode, 0u) << check.err;
  EXPECT_EQ(json::parse(check.out)["format"], "mmc") << check.out;
  const ExeResult r = RunDezaExe({"flash", "--device", "esc", "--port", kEscUpperCase, file.string()});
  std::filesystem::remove_all(dir);
  ASSERT_EQ(r.exitCode, 0u) << r.err;
  EXPECT_TRUE(HasLine(r.out, "New firmware name: Vortexa 60 V2.2")) << r.out;
  const FirmwareCheck sized = SizeMmcRecordFile(Firmware("VX60_V22.mmc"));
  ASSERT_TRUE(sized.ok);
  EXPECT_EQ(AwaitCompletedUpdates(kEscUpperCase), std::vector<std::size_t>{sized.size});
}

TEST(DezaExe, FailedFlashEndsWithExitCode1AndAJsonFailedEvent) {
  const ExeResult r = RunDezaExe({"flash", "--device", "esc", "--json", "--port", kEscWrongType, "VX60_V22"});
  EXPECT_EQ(r.exitCode, 1u) << r.err;
  const std::vector<json> events = JsonLines(r.out);
  ASSERT_GE(events.size(), 2u) << r.out;
  EXPECT_EQ(events.front()["event"], "identified");
  EXPECT_EQ(events.back(),
            (json{{"event", "failed"}, {"message", "Update Error: Data transfer no ack!"}, {"exit_code", 1}}));
  EXPECT_TRUE(CompletedUpdates(kEscWrongType).empty());
}

// --- Ctrl-C ------------------------------------------------------------------------

TEST(DezaExeCtrlC, WhileWaitingForTheDeviceEndsAtOnce) {
  test::DezaExeProcess deza({"identify", "--device", "esc", "--timeout", "60", "--port", "COM19"});
  // The monitor is trying the port by then; the wait would last 60 s.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  deza.CtrlC();
  const ExeResult r = deza.Wait(30000);
  EXPECT_EQ(r.exitCode, 130u) << r.err;
  EXPECT_TRUE(HasLine(r.err, "Interrupted.")) << r.err;
}

TEST(DezaExeCtrlC, DuringATransferWarnsFirstAndStopsOnTheSecond) {
  test::DezaExeProcess deza({"flash", "--device", "esc", "--port", kEscPaced, "VX60_V22"});
  ASSERT_TRUE(deza.WaitForErr([](const std::string& err) { return err.find("\n2%") != std::string::npos; }));
  deza.CtrlC();
  ASSERT_TRUE(deza.WaitForErr([](const std::string& err) { return err.find("half-written") != std::string::npos; }));
  // The transfer goes on after the warning.
  ASSERT_TRUE(deza.WaitForErr([](const std::string& err) { return err.find("\n5%") != std::string::npos; }));
  deza.CtrlC();
  const ExeResult r = deza.Wait();
  EXPECT_EQ(r.exitCode, 1u) << r.err;
  EXPECT_TRUE(HasLine(r.err, "Update stopped by the user before the end!")) << r.err;
  const std::vector<int> shown = Percentages(r.err);
  ASSERT_FALSE(shown.empty());
  EXPECT_LT(shown.back(), 50) << r.err;
  // The stop comes after an acknowledged record, so the device may count the
  // stopped run as an update of its own; it never holds the whole file.
  const FirmwareCheck file = SizeMmcRecordFile(Firmware("VX60_V22.mmc"));
  ASSERT_TRUE(file.ok);
  for (const std::size_t sent : CompletedUpdates(kEscPaced)) EXPECT_LT(sent, file.size / 2);
}

// --- the commands without a device ------------------------------------------------

TEST(DezaExe, OfflineCommandsReadTheDatabaseAndTheFirmwareBesideTheProgram) {
  const ExeResult version = RunDezaExe({"db", "version"});
  EXPECT_EQ(version.exitCode, 0u) << version.err;
  EXPECT_EQ(Lines(version.out), std::vector<std::string>{"PDB 2026.12.1"});

  const ExeResult check = RunDezaExe({"check", "--json", Firmware("KX8_V11.mmc").string(), "--as", "mmc-blocks"});
  EXPECT_EQ(check.exitCode, 0u) << check.err;
  EXPECT_EQ(json::parse(check.out)["ok"], true) << check.out;

  // wine lists no COM port interfaces: an empty list, and no failure.
  const ExeResult ports = RunDezaExe({"ports", "--json"});
  EXPECT_EQ(ports.exitCode, 0u) << ports.err;
  EXPECT_EQ(json::parse(ports.out), json::array()) << ports.out;

  const ExeResult usage = RunDezaExe({"flash", "--device", "boat", "X"});
  EXPECT_EQ(usage.exitCode, 2u);
}

}  // namespace
}  // namespace deza
