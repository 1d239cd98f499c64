// The real `deza` program against the device simulator on a pseudo-terminal
// (--port), with the shipped product database and sample firmware beside it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/DeviceSimulator.h"
#include "tests/cli/DezaProcess.h"
#include "tests/support/Products.h"
#include "tests/support/SimFaults.h"
#include "tests/support/OutputLines.h"
#include "tests/support/TestSupport.h"
#include "update/MmcRecordFile.h"
#include "update/XupFile.h"

namespace deza {
namespace {

using nlohmann::json;
using test::HasLine;
using test::JsonLines;
using test::Lines;
using sim::DeviceSimulator;
using sim::FaultKind;
using sim::FaultRule;
using sim::SimConfig;
using sim::SimDevice;
using test::DezaProcess;
using test::DezaResult;
using test::RunDeza;
using Bytes = std::vector<std::uint8_t>;
using Version = std::array<std::uint8_t, 8>;

constexpr Version kVortexa21 = test::kVortexa;
constexpr Version kVortexa22 = test::kVortexaNew;
constexpr Version kKestrel10 = test::kKestrel;
constexpr Version kKestrel11 = test::kKestrelNew;
constexpr Version kCorvid15 = test::kCorvid;
constexpr Version kCorvid16 = test::kCorvidNew;
constexpr Version kMismatch = {4, 5, 2, 9, 1, 8, 7, 0};  // hardware Kestrel X8, firmware Talon 45

SimConfig Device(SimDevice device, Version version, int escUpdateType = 1) {
  SimConfig config;
  config.device = device;
  config.version = version;
  config.escUpdateType = escUpdateType;
  return config;
}

SimConfig Updatable(SimConfig config, Version after) {
  config.hasVersionAfterUpdate = true;
  config.versionAfterUpdate = after;
  return config;
}

std::string Firmware(const std::string& name) { return (test::DataDir() / "Firmware" / name).string(); }
std::string Fixture(const std::string& name) {
  return (test::SourceDir() / "tests/update/fixtures" / name).string();
}

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// What the ESC takes from a record text file: each line's record, in order.
Bytes MmcWire(const std::string& path) {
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

void ExpectOnePerChangeUpTo100(const std::vector<int>& shown) {
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()) << "a percentage shown twice";
  EXPECT_GE(shown.front(), 1);
  EXPECT_EQ(shown.back(), 100);
}

class Cli : public ::testing::Test {
 protected:
  void Attach(const SimConfig& config) { m_sim = std::make_unique<DeviceSimulator>(config); }
  std::vector<std::string> On(std::vector<std::string> args) {
    args.insert(args.end(), {"--port", m_sim->SlavePath()});
    return args;
  }
  bool ReceivedUpdateStart() const { return m_sim->UpdatesStarted() > 0 || m_sim->CommandCount(0x39) > 0; }

  std::unique_ptr<DeviceSimulator> m_sim;
};

// --- identify ---------------------------------------------------------------

struct IdentifyCase {
  const char* name;
  SimConfig config;
  std::vector<std::string> args;
  std::vector<std::string> lines;
  std::uint8_t keepAlive;
};

class IdentifyText : public Cli, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(IdentifyText, PrintsTheModelsAndTheFirmwareOfTheDevice) {
  const IdentifyCase& c = GetParam();
  Attach(c.config);
  const DezaResult r = RunDeza(On(c.args));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out;
  EXPECT_TRUE(HasLine(r.out, "Port:           " + m_sim->SlavePath())) << r.out;
  EXPECT_GT(m_sim->CommandCount(c.keepAlive), 0);
  EXPECT_FALSE(ReceivedUpdateStart());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, IdentifyText,
    ::testing::Values(
        IdentifyCase{"Esc", Device(SimDevice::Esc, kVortexa21), {"identify", "--device", "esc"},
                     {"Hardware model: Vortexa 60", "Firmware model: Vortexa 60", "Firmware name:  Vortexa 60 V2.1",
                      "Firmware file:  VX60_V21", "Update type:    1"},
                     0xD5},
        IdentifyCase{"EscFixMode", Device(SimDevice::Esc, kKestrel10), {"identify", "--device", "esc", "--fix-mode"},
                     {"Hardware model: Kestrel X8", "Firmware name:  Kestrel X8 V1.0", "Update type:    2"},
                     0xD6},
        IdentifyCase{"Card", Device(SimDevice::ProgramCard, kCorvid15), {"identify", "--device", "card"},
                     {"Hardware model: Corvid Card", "Firmware name:  Corvid Card V1.5", "Firmware file:  CVC_V15"},
                     0xD4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, IdentifyJsonIsOneObjectWithEveryField) {
  Attach(Device(SimDevice::Esc, kVortexa21));
  const DezaResult r = RunDeza(On({"identify", "--device", "esc", "--json"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<json> objects = JsonLines(r.out);
  ASSERT_EQ(objects.size(), 1u) << r.out;
  EXPECT_EQ(objects[0], (json{{"hardware_model", "Vortexa 60"}, {"firmware_model", "Vortexa 60"},
                              {"firmware_name", "Vortexa 60 V2.1"}, {"firmware_file", "VX60_V21"},
                              {"update_type", "1"}, {"port", m_sim->SlavePath()}}));
}

// --- the wire trace -----------------------------------------------------------

// The keep-alive exchange as it crosses the wire: D5 out, its echo, then 26.
void ExpectKeepAliveExchange(const std::string& trace) {
  const std::vector<std::string> lines = Lines(trace);
  const std::regex stamp("^\\+[0-9]+\\.[0-9]{6} (.*)$");
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, stamp)) events.push_back(m[1]);
  }
  const std::vector<std::string> exchange = {"PURGE", "TX d5", "RX d5 echo", "RX 26"};
  EXPECT_NE(std::search(events.begin(), events.end(), exchange.begin(), exchange.end()), events.end()) << trace;
  const std::vector<std::string> version = {"TX d7", "RX d7 echo", "RX 03 06 02 01 01 06 01 00"};
  EXPECT_NE(std::search(events.begin(), events.end(), version.begin(), version.end()), events.end()) << trace;
}

TEST_F(Cli, TraceFileHoldsTheExactBytesOfTheKeepAliveAndTheVersionQuery) {
  Attach(Device(SimDevice::Esc, kVortexa21));
  test::TempDir dir;
  const std::string trace = (dir / "wire.txt").string();
  const DezaResult r = RunDeza(On({"--trace", trace, "identify", "--device", "esc"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Bytes text = FileBytes(trace);
  ExpectKeepAliveExchange(std::string(text.begin(), text.end()));
}

TEST_F(Cli, VerboseTracesOnStandardError) {
  Attach(Device(SimDevice::Esc, kVortexa21));
  const DezaResult r = RunDeza(On({"identify", "--device", "esc", "--verbose"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectKeepAliveExchange(r.err);
}

// --- flash: the three protocols (each success includes the 2 s pause) --------

TEST_F(Cli, FlashEscRecordsByNameShowsProgressAndTheNewFirmware) {
  Attach(Updatable(Device(SimDevice::Esc, kVortexa21), kVortexa22));
  const DezaResult r = RunDeza(On({"flash", "--device", "esc", "VX60_V22"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(m_sim->FlashImage(), MmcWire(Firmware("VX60_V22.mmc")));
  ExpectOnePerChangeUpTo100(Percentages(r.err));
  EXPECT_TRUE(HasLine(r.err, "ESC Firmware Save complete")) << r.err;
  EXPECT_TRUE(HasLine(r.out, "New firmware name: Vortexa 60 V2.2")) << r.out;
}

TEST_F(Cli, FlashEscWithEraseByPathReportsJsonEvents) {
  test::TempDir dir;
  const std::string blocks = (dir / "KX8_TEST.mmc").string();
  std::string content(72, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 1);
  test::WriteFile(blocks, content);
  Attach(Updatable(Device(SimDevice::Esc, kKestrel10, 2), kKestrel11));

  const DezaResult r = RunDeza(On({"flash", "--device", "esc", "--json", blocks}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(m_sim->FlashImage(), Bytes(content.begin(), content.end()));
  EXPECT_EQ(m_sim->CommandCount(0x31), 1);  // the flash erase
  const std::vector<json> events = JsonLines(r.out);
  ASSERT_EQ(events.size(), 5u) << r.out;
  EXPECT_EQ(events[0]["event"], "identified");
  EXPECT_EQ(events[0]["update_type"], "2");
  EXPECT_EQ(events[0]["firmware_name"], "Kestrel X8 V1.0");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(events[i], (json{{"event", "progress"}, {"percent", i * 100 / 3}, {"sent", i * 24}, {"total", 72}}));
  }
  EXPECT_EQ(events[4], (json{{"event", "finished"}, {"firmware_name", "Kestrel X8 V1.1"}}));
  EXPECT_TRUE(HasLine(r.err, "ESC Firmware Save complete")) << r.err;
}

TEST_F(Cli, FlashProgramCardByNameReportsJsonEvents) {
  Attach(Updatable(Device(SimDevice::ProgramCard, kCorvid15), kCorvid16));
  const DezaResult r = RunDeza(On({"flash", "--device", "card", "--json", "CVC_V16"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  XupImage image;
  ASSERT_TRUE(ReadXupFile(Firmware("CVC_V16.xup"), image).ok);
  EXPECT_EQ(m_sim->FlashImage(), image.bytes);
  const std::vector<json> events = JsonLines(r.out);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["event"], "identified");
  EXPECT_EQ(events.front()["firmware_name"], "Corvid Card V1.5");
  EXPECT_EQ(events[events.size() - 2]["percent"], 100);
  EXPECT_EQ(events.back(), (json{{"event", "finished"}, {"firmware_name", "Corvid Card V1.6"}}));
  EXPECT_TRUE(HasLine(r.err, "Program Card  Firmware Save complete")) << r.err;
}

// --- exit codes ------------------------------------------------------------------

struct ExitCase {
  const char* name;
  std::optional<SimConfig> device;  // none: no simulator, the arguments as they stand
  std::vector<FaultRule> faults;
  std::vector<std::string> args;
  int exitCode;
  std::string errLine;     // a whole line expected on standard error ("" = any)
  bool updateStarts;       // the update handshake reached the device
};

using test::CommandFault;

FaultRule RecordFault(FaultKind kind, int index, std::uint8_t byte) {
  return test::WithByte(test::RecordFault(kind, index), byte);
}

class ExitCodes : public Cli, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCodes, EndWithTheirCodeAndText) {
  const ExitCase& c = GetParam();
  std::vector<std::string> args = c.args;
  for (std::string& arg : args) {
    if (arg.starts_with("fixture:")) arg = Fixture(arg.substr(8));
    if (arg.starts_with("firmware:")) arg = Firmware(arg.substr(9));
  }
  if (c.device) {
    Attach(*c.device);
    for (const FaultRule& rule : c.faults) m_sim->AddFault(rule);
    args = On(args);
  }
  const DezaResult r = RunDeza(args);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  if (!c.errLine.empty()) {
    EXPECT_TRUE(HasLine(r.err, c.errLine)) << r.err;
  }
  if (c.device) {
    EXPECT_EQ(ReceivedUpdateStart(), c.updateStarts);
  }
}

const SimConfig kVortexa = Device(SimDevice::Esc, kVortexa21);

INSTANTIATE_TEST_SUITE_P(
    Table, ExitCodes,
    ::testing::Values(
        ExitCase{"TransferNoAck", kVortexa, {RecordFault(FaultKind::WrongAck, 2, 0x55)},
                 {"flash", "--device", "esc", "VX60_V22"}, 1, "Update Error: Data transfer no ack!", true},
        ExitCase{"HandshakeUnanswered", kVortexa, {CommandFault(FaultKind::WrongReply, 0x39)},
                 {"flash", "--device", "esc", "VX60_V22"}, 1, "Update Error: TX=0x39, TX Timeover!", true},
        ExitCase{"UsageNoFirmware", std::nullopt, {}, {"flash", "--device", "esc"}, 2, "", false},
        ExitCase{"UsageBadDevice", std::nullopt, {}, {"identify", "--device", "usb"}, 2, "", false},
        ExitCase{"UsageNoCommand", std::nullopt, {}, {}, 2, "", false},
        ExitCase{"MalformedFile", kVortexa, {}, {"flash", "--device", "esc", "fixture:no-colon.mmc"}, 3,
                 "Update Error: Update file format error!", false},
        ExitCase{"EmptyFile", kVortexa, {}, {"flash", "--device", "esc", "fixture:empty.mmc"}, 3,
                 "The file is empty!", false},
        ExitCase{"BlocksOfWrongLength", Device(SimDevice::Esc, kKestrel10, 2), {},
                 {"flash", "--device", "esc", "fixture:blocks-25.mmc"}, 3, "Invalid upgrade file!", false},
        ExitCase{"MissingFile", std::nullopt, {}, {"flash", "--device", "esc", "./no-such.mmc"}, 3,
                 "The firmware file does not exist!", false},
        ExitCase{"WrongExtension", std::nullopt, {}, {"flash", "--device", "card", "fixture:no-colon.mmc"}, 3, "",
                 false},
        ExitCase{"NotInTheModelsList", kVortexa, {}, {"flash", "--device", "esc", "KX8_V10"}, 3, "", false},
        ExitCase{"SilentDevice", kVortexa, {CommandFault(FaultKind::Silence, 0xD5)},
                 {"identify", "--device", "esc", "--timeout", "1"}, 4, "", false},
        ExitCase{"PortNotThere", std::nullopt, {},
                 {"identify", "--device", "esc", "--port", "/dev/deza-no-such-port", "--timeout", "1"}, 4,
                 "deza: /dev/deza-no-such-port is not there: the bridge was unplugged or has another name "
                 "(`deza ports` lists the serial ports).",
                 false},
        ExitCase{"DatabaseMissing", std::nullopt, {}, {"--db", "/nonexistent/ProductData.db", "db", "models"}, 5,
                 "The database is lost, please reinstall the program!", false},
        ExitCase{"DatabaseUnopenable", std::nullopt, {}, {"--db", "/", "identify", "--device", "esc"}, 5,
                 "Failed to open the database!", false},
        ExitCase{"MismatchDeclined", Device(SimDevice::Esc, kMismatch), {},
                 {"flash", "--device", "esc", "TL45_V30"}, 6,
                 "The selected firmware does not match the current device model, are you sure you want to "
                 "update this firmware?",
                 false},
        ExitCase{"MismatchConfirmedRunsTheUpdate", Device(SimDevice::Esc, kMismatch),
                 {CommandFault(FaultKind::WrongReply, 0x39)},
                 {"flash", "--device", "esc", "--yes", "firmware:KX8_V10.mmc"}, 1,
                 "Update Error: TX=0x39, TX Timeover!", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, MismatchAnsweredNoOnStandardInputIsDeclined) {
  Attach(Device(SimDevice::Esc, kMismatch));
  // Standard input is a pipe, not a terminal: a typed answer is not asked for.
  const DezaResult r = RunDeza(On({"flash", "--device", "esc", "TL45_V30"}), "y\n");
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_FALSE(ReceivedUpdateStart());
}

TEST_F(Cli, FailedFlashReportsAJsonFailedEvent) {
  Attach(kVortexa);
  m_sim->AddFault(RecordFault(FaultKind::WrongAck, 0, 0x55));
  const DezaResult r = RunDeza(On({"flash", "--device", "esc", "--json", "VX60_V22"}));
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<json> events = JsonLines(r.out);
  ASSERT_EQ(events.size(), 2u) << r.out;
  EXPECT_EQ(events[0]["event"], "identified");
  EXPECT_EQ(events[1], (json{{"event", "failed"}, {"message", "Update Error: Data transfer no ack!"}, {"exit_code", 1}}));
}

// The ESC update opens its file a second time after the flash was prepared;
// when that fails, the box has the error icon, yet the device was touched.
TEST_F(Cli, FileGoneAfterTheFlashWasPreparedIsAFailedUpdate) {
  test::TempDir dir;
  const std::string file = (dir / "VX60_TEST.mmc").string();
  std::filesystem::copy_file(Firmware("VX60_V22.mmc"), file);
  Attach(kVortexa);
  FaultRule slowErase = CommandFault(FaultKind::DelayReply, 0x31);
  slowErase.delayMs = 600;  // well inside the 1000 ms the PC waits
  m_sim->AddFault(slowErase);
  DezaProcess deza(On({"flash", "--device", "esc", file}));
  ASSERT_TRUE(m_sim->WaitFor([&] { return m_sim->CommandCount(0x31) > 0; }, DezaProcess::kHangGuardMs));
  std::filesystem::remove(file);
  const DezaResult r = deza.Wait();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(HasLine(r.err, "Read File Error!")) << r.err;
  EXPECT_TRUE(m_sim->AcknowledgedRecords().empty());
}

TEST_F(Cli, BusyPortNamesTheProgramHoldingIt) {
  Attach(kVortexa);
  // This test program holds the port open and locked, as a terminal program would.
  const int fd = ::open(m_sim->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const DezaResult r = RunDeza(On({"identify", "--device", "esc", "--timeout", "1"}));
  ::close(fd);
  EXPECT_EQ(r.exitCode, 4);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string().substr(0, 15);
  EXPECT_NE(r.err.find(m_sim->SlavePath() + " is in use by "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(self + " (pid " + std::to_string(::getpid()) + ")"), std::string::npos) << r.err;
}

// --- Ctrl-C -------------------------------------------------------------------------

TEST_F(Cli, CtrlCWhileWaitingForTheDeviceEndsAtOnce) {
  Attach(kVortexa);
  m_sim->AddFault(CommandFault(FaultKind::Silence, 0xD5));
  DezaProcess deza(On({"identify", "--device", "esc", "--timeout", "50"}));
  ASSERT_TRUE(m_sim->WaitFor([&] { return m_sim->CommandCount(0xD5) > 0; }, DezaProcess::kHangGuardMs));
  deza.Interrupt();
  // Well before the 50 s the identification would wait.
  const DezaResult r = deza.Wait(20000);
  EXPECT_EQ(r.exitCode, 130) << r.err;
}

TEST_F(Cli, CtrlCDuringATransferWarnsFirstAndStopsOnTheSecond) {
  SimConfig config = kVortexa;
  config.paceLineRate = true;  // a transfer of several seconds
  Attach(config);
  DezaProcess deza(On({"flash", "--device", "esc", "VX60_V22"}));
  ASSERT_TRUE(deza.WaitForErr([](const std::string& err) { return err.find("\n2%\n") != std::string::npos; }));
  deza.Interrupt();
  ASSERT_TRUE(deza.WaitForErr([](const std::string& err) { return err.find("half-written") != std::string::npos; }));
  const std::size_t before = m_sim->AcknowledgedRecords().size();
  // The transfer goes on after the warning.
  ASSERT_TRUE(m_sim->WaitFor([&] { return m_sim->AcknowledgedRecords().size() > before + 2; },
                             DezaProcess::kHangGuardMs));
  deza.Interrupt();
  const DezaResult r = deza.Wait();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(HasLine(r.err, "Update stopped by the user before the end!")) << r.err;
  EXPECT_LT(m_sim->AcknowledgedRecords().size(), SizeMmcRecordFile(Firmware("VX60_V22.mmc")).records / 2);
}

// --- check ---------------------------------------------------------------------

TEST(CliCheck, AcceptsEverySampleFirmwareInItsFormat) {
  std::ifstream formats(test::SourceDir() / "data/firmware/formats.txt");
  int checked = 0;
  for (std::string line; std::getline(formats, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, format;
    fields >> name >> format;
    const std::string as = format == "blocks" ? "mmc-blocks" : format == "record-text" ? "mmc" : "xup";
    const DezaResult r = RunDeza({"check", Firmware(name), "--as", as, "--json"});
    ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.out << r.err;
    const json result = json::parse(r.out);
    EXPECT_TRUE(result["ok"]) << name;
    EXPECT_EQ(result["format"], as);
    EXPECT_GT(result["size"].get<int>(), 0) << name;
    EXPECT_GT(result["records"].get<int>(), 0) << name;
    if (as == "mmc-blocks") {
      EXPECT_EQ(result["size"].get<int>(), 24 * result["records"].get<int>()) << name;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

struct BadFile {
  const char* file;
  const char* as;
  const char* message;
  std::optional<int> line;
};

class CliCheckBad : public ::testing::TestWithParam<BadFile> {};

TEST_P(CliCheckBad, RefusesWithTheSystemsTextAndTheFault) {
  const BadFile& c = GetParam();
  std::vector<std::string> args = {"check", Fixture(c.file), "--json"};
  if (*c.as != '\0') args.insert(args.end(), {"--as", c.as});
  const DezaResult r = RunDeza(args);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(HasLine(r.err, c.message)) << r.err;
  const json result = json::parse(r.out);
  EXPECT_FALSE(result["ok"]);
  EXPECT_EQ(result["message"], c.message);
  EXPECT_FALSE(result["fault"].get<std::string>().empty());
  if (c.line) {
    EXPECT_EQ(result["line"], *c.line);
  }
  for (const char* key : {"file", "format", "size", "records", "offset"}) EXPECT_TRUE(result.contains(key)) << key;
}

constexpr char kFormatError[] = "Update Error: Update file format error!";

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CliCheckBad,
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

TEST(CliCheck, TextOutputNamesTheFaultAndItsLine) {
  const DezaResult r = RunDeza({"check", Fixture("no-colon.mmc")});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.out.find("refused (mmc): line 2: line begins with '0', not ':', line 2, offset 7"), std::string::npos)
      << r.out;
}

// Linux opens VX60_V22.MMC only by that name, so the ESC update, which asks
// for VX60_V22.mmc, would not find it: both commands take the case as it is.
TEST(CliCheck, UpperCaseExtensionIsNotTheFirmwaresOnLinux) {
  test::TempDir dir;
  const std::string file = (dir / "VX60_V22.MMC").string();
  std::filesystem::copy_file(Firmware("VX60_V22.mmc"), file);
  const DezaResult flash = RunDeza({"flash", "--device", "esc", file});
  EXPECT_EQ(flash.exitCode, 3) << flash.err;
  EXPECT_NE(flash.err.find(file + ": an ESC firmware file ends in .mmc"), std::string::npos) << flash.err;
  const DezaResult check = RunDeza({"check", file});
  EXPECT_EQ(check.exitCode, 2) << check.err;
  EXPECT_NE(check.err.find("cannot tell the format of " + file), std::string::npos) << check.err;
}

// --- db and the program itself -------------------------------------------------------

TEST(CliDb, ListsModelsAndFirmwareWithDisabledRowsMarked) {
  const DezaResult models = RunDeza({"db", "models", "--json"});
  ASSERT_EQ(models.exitCode, 0) << models.err;
  const json list = json::parse(models.out);
  ASSERT_TRUE(list.is_array());
  EXPECT_NE(std::find(list.begin(), list.end(),
                      json{{"model", "Kestrel X8"}, {"device", "esc"}, {"enabled", true}, {"update_type", "2"}}),
            list.end());
  EXPECT_NE(std::find(list.begin(), list.end(),
                      json{{"model", "Marlin 120"}, {"device", "esc"}, {"enabled", false}, {"update_type", "1"}}),
            list.end());

  const DezaResult firmware = RunDeza({"db", "firmware", "--model", "Talon 45"});
  ASSERT_EQ(firmware.exitCode, 0) << firmware.err;
  EXPECT_EQ(Lines(firmware.out), (std::vector<std::string>{"TL45_V30\tTalon 45 V3.0\tTalon 45\t4.5.3.0",
                                                          "TL45_V29\tTalon 45 V2.9\tTalon 45\t4.5.2.9\t(disabled)"}));
  const DezaResult version = RunDeza({"db", "version"});
  EXPECT_EQ(version.out, "PDB 2026.12.1\n");
}

TEST(CliProgram, VersionNamesTheRelease) {
  const DezaResult r = RunDeza({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string("deza ") + DEZA_VERSION + "\n");
}

}  // namespace
}  // namespace deza
