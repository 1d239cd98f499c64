// The command line's contract, kept by `deza` and deza.exe alike: the real
// program before a simulated device, with the shipped product database and
// sample firmware beside it.
#include "tests/cli/CliContract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/OutputLines.h"
#include "tests/support/TestSupport.h"
#include "update/MmcBlockFile.h"
#include "update/MmcRecordFile.h"
#include "update/XupFile.h"

namespace deza::test {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Firmware names a file the program ships in its data directory. Fixture names a test file under
// the source tree.
std::string Firmware(const std::string& name) { return (DataDir() / "Firmware" / name).string(); }
std::string Fixture(const std::string& name) { return (SourceDir() / "tests/update/fixtures" / name).string(); }

// Reads the whole file as bytes. If the file cannot be opened, the stream starts at end-of-file
// and the result is empty.
Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// What the ESC takes from a record text file: each line's record, in order.
Bytes MmcWire(const std::string& path) {
  // Joins the views of the records Next returns until it returns false. `check` is never read. The
  // result is the byte string expected on the device and its length.
  const Bytes raw = FileBytes(path);
  MmcRecordReader reader(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  Bytes wire;
  MmcRecord record;
  FirmwareCheck check;
  while (reader.Next(record, check)) wire.insert(wire.end(), record.view().begin(), record.view().end());
  return wire;
}

// The percentages of the progress lines ("NN%" off a terminal), in the order printed.
std::vector<int> Percentages(const std::string& err) {
  std::vector<int> shown;
  const std::regex line("^([0-9]+)%$");
  for (const std::string& text : Lines(err)) {
    std::smatch m;
    if (std::regex_match(text, m, line)) shown.push_back(std::stoi(m[1]));
  }
  return shown;
}

// Sorted order plus no equal neighbours means strictly rising values. For example 33, 66, 100
// passes, while 33, 33, 100 or 33, 66, 99 fails.
void ExpectOnePerChangeUpTo100(const std::vector<int>& shown) {
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()) << "a percentage shown twice";
  EXPECT_GE(shown.front(), 1);
  EXPECT_EQ(shown.back(), 100);
}

// A predicate for WaitForErr: it is true once the text appears anywhere in the stderr collected so
// far.
std::function<bool(const std::string&)> Shows(const std::string& text) {
  return [text](const std::string& err) { return err.find(text) != std::string::npos; };
}

class CliContract : public ::testing::Test {
 protected:
  // Each test gets a new runner from MakeCliRunner.
  CliContract() : m_runner(MakeCliRunner()) {}

  // The arguments, aimed at `device`.
  std::vector<std::string> On(CliDevice device, std::vector<std::string> args) {
    // Attach runs before Port() is read, and --port with that port is appended after the given
    // arguments.
    m_runner->Attach(device);
    args.insert(args.end(), {"--port", m_runner->Port()});
    return args;
  }
  CliResult Run(const std::vector<std::string>& args) { return m_runner->Run(args); }

  // UpdateBegun and CommandCount return an empty optional when the runner cannot tell; that check
  // is then skipped. Completed updates are checked in every case.
  void ExpectNoUpdateStarted() {
    if (const auto begun = m_runner->UpdateBegun()) {
      EXPECT_FALSE(*begun);
    }
    EXPECT_TRUE(m_runner->CompletedUpdates().empty());
  }

  std::unique_ptr<CliRunner> m_runner;
};

// --- identify ---------------------------------------------------------------

struct IdentifyCase {
  const char* name;
  CliDevice device;
  std::vector<std::string> args;
  std::vector<std::string> lines;
  // The command byte whose count must be above zero when the runner can count commands.
  std::uint8_t keepAlive;
};

// Tells gtest to print a case by its name.
void PrintTo(const IdentifyCase& c, std::ostream* os) { *os << c.name; }

class CliContractIdentify : public CliContract, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(CliContractIdentify, PrintsTheModelsAndTheFirmwareOfTheDevice) {
  const IdentifyCase& c = GetParam();
  const CliResult r = Run(On(c.device, c.args));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out;
  // "Port:" is followed by spaces so its value lines up with the other labels. The value is the
  // port as the runner shows it.
  EXPECT_TRUE(HasLine(r.out, "Port:           " + m_runner->ShownPort())) << r.out;
  if (const auto keepAlives = m_runner->CommandCount(c.keepAlive)) {
    EXPECT_GT(*keepAlives, 0);
  }
  ExpectNoUpdateStarted();
}

// EscFixMode runs against the KestrelIdle device and adds --fix-mode. Each case counts its own
// keep-alive byte.
INSTANTIATE_TEST_SUITE_P(
    Devices, CliContractIdentify,
    ::testing::Values(
        IdentifyCase{"Esc", CliDevice::EscIdle, {"identify", "--device", "esc"},
                     {"Hardware model: Vortexa 60", "Firmware model: Vortexa 60", "Firmware name:  Vortexa 60 V2.1",
                      "Firmware file:  VX60_V21", "Update type:    1"},
                     0xD5},
        IdentifyCase{"EscFixMode", CliDevice::KestrelIdle, {"identify", "--device", "esc", "--fix-mode"},
                     {"Hardware model: Kestrel X8", "Firmware name:  Kestrel X8 V1.0", "Update type:    2"},
                     0xD6},
        IdentifyCase{"Card", CliDevice::CardIdle, {"identify", "--device", "card"},
                     {"Hardware model: Corvid Card", "Firmware name:  Corvid Card V1.5", "Firmware file:  CVC_V15"},
                     0xD4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliContract, IdentifyJsonIsOneObjectWithEveryField) {
  const CliResult r = Run(On(CliDevice::EscIdle, {"identify", "--device", "esc", "--json"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<json> objects = JsonLines(r.out);
  ASSERT_EQ(objects.size(), 1u) << r.out;
  // The object is compared as a whole, so any missing or extra field fails the test. update_type
  // is a string, not a number.
  EXPECT_EQ(objects[0], (json{{"hardware_model", "Vortexa 60"}, {"firmware_model", "Vortexa 60"},
                              {"firmware_name", "Vortexa 60 V2.1"}, {"firmware_file", "VX60_V21"},
                              {"update_type", "1"}, {"port", m_runner->ShownPort()}}));
}

TEST_F(CliContract, APortThatIsNotThereIsALinkFailureWithAHint) {
  // --timeout 1 keeps the run short. The expected line comes from the runner, since the text
  // differs by platform.
  const CliResult r = Run({"identify", "--device", "esc", "--timeout", "1", "--port", m_runner->MissingPort()});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_TRUE(HasLine(r.err, m_runner->MissingPortLine())) << r.err;
}

// `doctor` on the device's own port: the same JSON document on both platforms,
// exit 0 only when the chosen mode's keep-alive is answered.
TEST_F(CliContract, DoctorJsonSaysWhetherTheChosenDeviceAnswers) {
  struct Case {
    const char* device;
    bool ok;
    const char* firstId;
    int exitCode;
  } const cases[] = {{"esc", true, "device-answered", 0}, {"card", false, "no-answer", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    // Both cases attach the idle ESC. Asking for the card therefore gets no answer, exit code 7
    // and no-answer as the first finding.
    const CliResult r = Run(On(CliDevice::EscIdle, {"doctor", "--device", c.device, "--json"}));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const std::vector<json> objects = JsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u) << r.out;
    EXPECT_EQ(objects[0]["ok"], c.ok);
    ASSERT_FALSE(objects[0]["findings"].empty()) << r.out;
    EXPECT_EQ(objects[0]["findings"][0]["id"], c.firstId);
    // The first finding names the port as the runner shows it.
    EXPECT_EQ(objects[0]["findings"][0]["bridge"], m_runner->ShownPort());
  }
}

// --- flash: the three protocols (each success includes the 2 s pause) --------

TEST_F(CliContract, FlashEscRecordsByNameShowsProgressAndTheNewFirmware) {
  const CliResult r = Run(On(CliDevice::EscRecords, {"flash", "--device", "esc", "VX60_V22"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectOnePerChangeUpTo100(Percentages(r.err));
  EXPECT_TRUE(HasLine(r.err, "ESC Firmware Save complete")) << r.err;
  EXPECT_TRUE(HasLine(r.out, "New firmware name: Vortexa 60 V2.2")) << r.out;
  // The expected bytes are the records decoded from the file, not the file's raw text.
  const Bytes wire = MmcWire(Firmware("VX60_V22.mmc"));
  // Exactly one completed update, whose size is the decoded length.
  EXPECT_EQ(m_runner->CompletedUpdates(1), std::vector<std::size_t>{wire.size()});
  // The flash image is compared only when the runner can read it back.
  if (const auto image = m_runner->FlashImage()) {
    EXPECT_EQ(*image, wire);
  }
}

// `name` is the test's name, and `device` is the simulated device the run is attached to.
struct BlocksCase {
  const char* name;
  CliDevice device;
  std::string firmware;  // a name of the list, or "" for a file of three blocks of its own
};

void PrintTo(const BlocksCase& c, std::ostream* os) { *os << c.name; }

class CliContractBlocks : public CliContract, public ::testing::WithParamInterface<BlocksCase> {};

// The progress events count the 24-byte blocks sent; the ESC erases its
// flash once, before the first.
TEST_P(CliContractBlocks, FlashEscWithEraseReportsJsonEvents) {
  const BlocksCase& c = GetParam();
  TempDir dir;
  std::string firmware = c.firmware;
  // In the ByName case the shipped file's raw bytes are the expected image: the blocks are sent as
  // they are read.
  Bytes content = FileBytes(Firmware("KX8_V11.mmc"));
  // ByPath writes its own file of 72 bytes, three 24-byte blocks. Byte i is i*7+1 truncated to a
  // byte: 1, 8, 15, and so on.
  if (firmware.empty()) {
    firmware = (dir / "KX8_TEST.mmc").string();
    content.assign(72, 0);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + 1);
    WriteFile(firmware, std::string(content.begin(), content.end()));
  }
  // An empty content would make the progress list below empty and the image comparisons pass on
  // nothing.
  ASSERT_FALSE(content.empty());

  const CliResult r = Run(On(c.device, {"flash", "--device", "esc", "--json", firmware}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<json> events = JsonLines(r.out);
  ASSERT_GE(events.size(), 3u) << r.out;
  EXPECT_EQ(events.front()["event"], "identified");
  EXPECT_EQ(events.front()["update_type"], "2");
  EXPECT_EQ(events.front()["firmware_name"], "Kestrel X8 V1.0");
  // One progress event for each block that changes the percentage.
  const int total = static_cast<int>(content.size());
  std::vector<json> progress;
  for (int sent = 24, shown = 0; sent <= total; sent += 24) {
    if (sent * 100 / total == shown) continue;
    shown = sent * 100 / total;
    progress.push_back(json{{"event", "progress"}, {"percent", shown}, {"sent", sent}, {"total", total}});
  }
  // The events between "identified" and "finished" must equal this list exactly, in the same
  // order.
  EXPECT_EQ(std::vector<json>(events.begin() + 1, events.end() - 1), progress);
  EXPECT_EQ(events.back(), (json{{"event", "finished"}, {"firmware_name", "Kestrel X8 V1.1"}}));
  EXPECT_TRUE(HasLine(r.err, "ESC Firmware Save complete")) << r.err;
  EXPECT_EQ(m_runner->CompletedUpdates(1), std::vector<std::size_t>{content.size()});
  if (const auto image = m_runner->FlashImage()) {
    EXPECT_EQ(*image, content);
  }
  // Command 0x31 must have been sent exactly once, when the runner can count it.
  if (const auto erases = m_runner->CommandCount(0x31)) {
    EXPECT_EQ(*erases, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CliContractBlocks,
                         ::testing::Values(BlocksCase{"ByName", CliDevice::EscBlocks, "KX8_V11"},
                                           BlocksCase{"ByPath", CliDevice::EscBlocksByPath, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// For the card only the last progress event is checked, which must be 100%. The expected image is
// the byte data ReadXupFile reads from the shipped file.
TEST_F(CliContract, FlashProgramCardByNameReportsJsonEvents) {
  const CliResult r = Run(On(CliDevice::Card, {"flash", "--device", "card", "--json", "CVC_V16"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<json> events = JsonLines(r.out);
  ASSERT_GE(events.size(), 3u) << r.out;
  EXPECT_EQ(events.front()["event"], "identified");
  EXPECT_EQ(events.front()["firmware_name"], "Corvid Card V1.5");
  EXPECT_EQ(events[events.size() - 2]["percent"], 100);
  EXPECT_EQ(events.back(), (json{{"event", "finished"}, {"firmware_name", "Corvid Card V1.6"}}));
  // Note the two spaces after "Card" in the expected line.
  EXPECT_TRUE(HasLine(r.err, "Program Card  Firmware Save complete")) << r.err;
  XupImage image;
  ASSERT_TRUE(ReadXupFile(Firmware("CVC_V16.xup"), image).ok);
  EXPECT_EQ(m_runner->CompletedUpdates(1), std::vector<std::size_t>{image.bytes.size()});
  if (const auto flash = m_runner->FlashImage()) {
    EXPECT_EQ(*flash, image.bytes);
  }
}

TEST_F(CliContract, FailedFlashEndsWithExitCode1AndAJsonFailedEvent) {
  // The device answers with the wrong update type. The run prints "identified" and then a "failed"
  // event that carries the message and exit code 1, and no update completes.
  const CliResult r = Run(On(CliDevice::EscWrongType, {"flash", "--device", "esc", "--json", "VX60_V22"}));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::vector<json> events = JsonLines(r.out);
  ASSERT_EQ(events.size(), 2u) << r.out;
  EXPECT_EQ(events[0]["event"], "identified");
  EXPECT_EQ(events[1], (json{{"event", "failed"}, {"message", "Update Error: Data transfer no ack!"}, {"exit_code", 1}}));
  EXPECT_TRUE(m_runner->CompletedUpdates().empty());
}

// --- exit codes without a device, or before the device is touched ---------------

struct ExitCase {
  const char* name;
  std::optional<CliDevice> device;  // none: the arguments as they stand
  std::vector<std::string> args;    // "fixture:" and "firmware:" name files of the tests and of the program
  int exitCode;
  std::string errLine;  // a whole line expected on standard error ("" = any)
};

// Tells gtest to print a case by its name.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class CliContractExitCodes : public CliContract, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(CliContractExitCodes, EndWithTheirCodeAndText) {
  const ExitCase& c = GetParam();
  std::vector<std::string> args = c.args;
  // Prefixes are replaced by full paths. For example "fixture:empty.mmc" becomes
  // Fixture("empty.mmc"): "fixture:" is 8 characters and "firmware:" is 9.
  for (std::string& arg : args) {
    if (arg.starts_with("fixture:")) arg = Fixture(arg.substr(8));
    if (arg.starts_with("firmware:")) arg = Firmware(arg.substr(9));
  }
  // --port is added after the paths are resolved, so it comes after the file argument.
  if (c.device) args = On(*c.device, args);
  const CliResult r = Run(args);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  if (!c.errLine.empty()) {
    EXPECT_TRUE(HasLine(r.err, c.errLine)) << r.err;
  }
  // Runs with a device must also show that no update began.
  if (c.device) ExpectNoUpdateStarted();
}

// Exit code 2 for usage errors, 3 for file faults, 6 when the user declines the model mismatch,
// and 5 for a missing database. An empty errLine accepts any text on stderr.
INSTANTIATE_TEST_SUITE_P(
    Table, CliContractExitCodes,
    ::testing::Values(
        ExitCase{"UsageNoFirmware", std::nullopt, {"flash", "--device", "esc"}, 2, ""},
        ExitCase{"UsageBadDevice", std::nullopt, {"identify", "--device", "usb"}, 2, ""},
        ExitCase{"UsageBadDeviceWithFile", std::nullopt, {"flash", "--device", "boat", "X"}, 2, ""},
        ExitCase{"UsageNoCommand", std::nullopt, {}, 2, ""},
        ExitCase{"MalformedFile", CliDevice::EscIdle, {"flash", "--device", "esc", "fixture:no-colon.mmc"}, 3,
                 "Update Error: Update file format error!"},
        ExitCase{"EmptyFile", CliDevice::EscIdle, {"flash", "--device", "esc", "fixture:empty.mmc"}, 3,
                 "The file is empty!"},
        ExitCase{"BlocksOfWrongLength", CliDevice::KestrelIdle, {"flash", "--device", "esc", "fixture:blocks-25.mmc"},
                 3, "Invalid upgrade file!"},
        ExitCase{"MissingFile", std::nullopt, {"flash", "--device", "esc", "./no-such.mmc"}, 3,
                 "The firmware file does not exist!"},
        ExitCase{"WrongExtension", std::nullopt, {"flash", "--device", "card", "fixture:no-colon.mmc"}, 3, ""},
        ExitCase{"NotInTheModelsList", CliDevice::EscIdle, {"flash", "--device", "esc", "KX8_V10"}, 3, ""},
        ExitCase{"MismatchDeclined", CliDevice::EscMismatch, {"flash", "--device", "esc", "TL45_V30"}, 6,
                 "The selected firmware does not match the current device model, are you sure you want to "
                 "update this firmware?"},
        ExitCase{"DatabaseMissing", std::nullopt, {"--db", "/nonexistent/ProductData.db", "db", "models"}, 5,
                 "The database is lost, please reinstall the program!"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Ctrl-C -------------------------------------------------------------------------

TEST_F(CliContract, CtrlCWhileWaitingForTheDeviceEndsAtOnce) {
  // A missing port with a 60 s timeout keeps the program waiting, so a quick exit can only come
  // from the Ctrl-C. The 30000 ms bound on Wait still ends the test if the program hangs.
  const auto deza =
      m_runner->Start({"identify", "--device", "esc", "--timeout", "60", "--port", m_runner->MissingPort()});
  // The monitor is trying the port by then; the wait would last 60 s.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  deza->CtrlC();
  const CliResult r = deza->Wait(30000);
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_TRUE(HasLine(r.err, "Interrupted.")) << r.err;
}

TEST_F(CliContract, CtrlCDuringATransferWarnsFirstAndStopsOnTheSecond) {
  // EscPaced makes the transfer slow enough that it can be interrupted partway.
  const auto deza = m_runner->Start(On(CliDevice::EscPaced, {"flash", "--device", "esc", "VX60_V22"}));
  // "\n2%" matches only the start of a line that begins with "2%". Lines such as "12%" or "20%" do
  // not match.
  ASSERT_TRUE(deza->WaitForErr(Shows("\n2%")));
  deza->CtrlC();
  ASSERT_TRUE(deza->WaitForErr(Shows("half-written")));
  // The transfer goes on after the warning.
  ASSERT_TRUE(deza->WaitForErr(Shows("\n5%")));
  deza->CtrlC();
  // kHangGuardMs ends the test if the second Ctrl-C does not stop the program.
  const CliResult r = deza->Wait(CliRunner::kHangGuardMs);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(HasLine(r.err, "Update stopped by the user before the end!")) << r.err;
  const std::vector<int> shown = Percentages(r.err);
  ASSERT_FALSE(shown.empty());
  // The last printed percentage must be below 50, showing that the second Ctrl-C stopped the
  // transfer early.
  EXPECT_LT(shown.back(), 50) << r.err;
  // The stop comes after an acknowledged record, so the device may count the
  // stopped run as an update of its own; it never holds the whole file.
  const std::size_t whole = MmcWire(Firmware("VX60_V22.mmc")).size();
  for (const std::size_t sent : m_runner->CompletedUpdates()) EXPECT_LT(sent, whole / 2);
  if (const auto image = m_runner->FlashImage()) {
    EXPECT_LT(image->size(), whole / 2);
  }
}

// --- check ---------------------------------------------------------------------

TEST_F(CliContract, CheckAcceptsEverySampleFirmwareInItsFormat) {
  // Each non-comment line of the list names a shipped file and its format.
  std::ifstream formats(SourceDir() / "data/firmware/formats.txt");
  int checked = 0;
  for (std::string line; std::getline(formats, line);) {
    // Removes a trailing '\r' so a list saved with CRLF line endings reads the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, format;
    fields >> name >> format;
    // "blocks" maps to mmc-blocks, "record-text" to mmc, and any other format word to xup.
    const std::string as = format == "blocks" ? "mmc-blocks" : format == "record-text" ? "mmc" : "xup";
    const CliResult r = Run({"check", Firmware(name), "--as", as, "--json"});
    ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.out << r.err;
    const json result = json::parse(r.out);
    EXPECT_TRUE(result["ok"]) << name;
    EXPECT_EQ(result["format"], as);
    EXPECT_GT(result["size"].get<int>(), 0) << name;
    EXPECT_GT(result["records"].get<int>(), 0) << name;
    if (as == "mmc-blocks") {
      // A blocks file is made only of 24-byte blocks, so 5 records must give a size of 120.
      EXPECT_EQ(result["size"].get<int>(), 24 * result["records"].get<int>()) << name;
    }
    ++checked;
  }
  // A missing or empty list leaves the count at 0 and fails the test.
  EXPECT_GT(checked, 0);
}

struct BadFile {
  const char* file;
  const char* as;
  const char* message;
  // The line number the fault must report. When empty, the line is not checked.
  std::optional<int> line;
};

// gtest prints each case by its file name. No name generator is given, so the test names are
// numbered.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.file; }

class CliContractCheckBad : public CliContract, public ::testing::WithParamInterface<BadFile> {};

TEST_P(CliContractCheckBad, RefusesWithTheSystemsTextAndTheFault) {
  const BadFile& c = GetParam();
  std::vector<std::string> args = {"check", Fixture(c.file), "--json"};
  // An empty `as` leaves --as off the command line.
  if (*c.as != '\0') args.insert(args.end(), {"--as", c.as});
  const CliResult r = Run(args);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(HasLine(r.err, c.message)) << r.err;
  const json result = json::parse(r.out);
  EXPECT_FALSE(result["ok"]);
  EXPECT_EQ(result["message"], c.message);
  EXPECT_FALSE(result["fault"].get<std::string>().empty());
  if (c.line) {
    EXPECT_EQ(result["line"], *c.line);
  }
  // Each of these keys must be present even when the file is refused.
  for (const char* key : {"file", "format", "size", "records", "offset"}) EXPECT_TRUE(result.contains(key)) << key;
}

constexpr char kFormatError[] = "Update Error: Update file format error!";

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CliContractCheckBad,
    ::testing::Values(BadFile{"blocks-25.mmc", "mmc-blocks", "Invalid upgrade file!", std::nullopt},
                      BadFile{"body-too-long.xup", "", kFormatError, std::nullopt},
                      BadFile{"empty-line-between.mmc", "", kFormatError, 2},
                      BadFile{"empty.mmc", "", "The file is empty!", std::nullopt},
                      BadFile{"empty.xup", "", "The file is empty!", std::nullopt},
                      BadFile{"long-line.mmc", "", kFormatError, 1},
                      BadFile{"lowercase.mmc", "", kFormatError, 2},
                      BadFile{"lowercase.xup", "", kFormatError, std::nullopt},
                      BadFile{"no-colon.mmc", "", kFormatError, 2},
                      BadFile{"odd-digits.xup", "", kFormatError, std::nullopt},
                      BadFile{"record-past-end.xup", "", kFormatError, std::nullopt}));

TEST_F(CliContract, CheckTextOutputNamesTheFaultAndItsLine) {
  // Without --json the verdict goes to stdout on one line. It gives the format, the fault's line,
  // the fault itself, and again its line and offset.
  const CliResult r = Run({"check", Fixture("no-colon.mmc")});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.out.find("refused (mmc): line 2: line begins with '0', not ':', line 2, offset 7"), std::string::npos)
      << r.out;
}

// --- db and the program itself -------------------------------------------------------

TEST_F(CliContract, DbListsModelsAndFirmwareWithDisabledRowsMarked) {
  const CliResult models = Run({"db", "models", "--json"});
  ASSERT_EQ(models.exitCode, 0) << models.err;
  const json list = json::parse(models.out);
  ASSERT_TRUE(list.is_array());
  // Rows are compared as whole objects, so a disabled model must be listed with enabled false
  // rather than left out.
  EXPECT_NE(std::find(list.begin(), list.end(),
                      json{{"model", "Kestrel X8"}, {"device", "esc"}, {"enabled", true}, {"update_type", "2"}}),
            list.end());
  EXPECT_NE(std::find(list.begin(), list.end(),
                      json{{"model", "Marlin 120"}, {"device", "esc"}, {"enabled", false}, {"update_type", "1"}}),
            list.end());

  const CliResult firmware = Run({"db", "firmware", "--model", "Talon 45"});
  ASSERT_EQ(firmware.exitCode, 0) << firmware.err;
  // Fields are separated by tabs, and a disabled firmware row gets "(disabled)" as an extra last
  // field.
  EXPECT_EQ(Lines(firmware.out), (std::vector<std::string>{"TL45_V30\tTalon 45 V3.0\tTalon 45\t4.5.3.0",
                                                          "TL45_V29\tTalon 45 V2.9\tTalon 45\t4.5.2.9\t(disabled)"}));
  const CliResult version = Run({"db", "version"});
  EXPECT_EQ(version.exitCode, 0) << version.err;
  // The line ends with the runner's LineEnd rather than a fixed "\n".
  EXPECT_EQ(version.out, "PDB 2026.12.1" + m_runner->LineEnd());
}

TEST_F(CliContract, VersionNamesTheRelease) {
  const CliResult r = Run({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  // DEZA_VERSION is a macro compiled into the test, so the expected name follows the build.
  EXPECT_EQ(r.out, std::string("deza ") + DEZA_VERSION + m_runner->LineEnd());
}

}  // namespace
}  // namespace deza::test
