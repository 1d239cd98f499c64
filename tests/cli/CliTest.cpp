// `deza` on Linux: the command line's contract (CliContract.cpp) run against
// the device simulator on a pseudo-terminal (--port), and the cases only
// Linux has: wire traces, faults injected into the simulator, a port another
// program holds.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "sim/DeviceSimulator.h"
#include "tests/cli/CliContract.h"
#include "tests/cli/DezaProcess.h"
#include "tests/support/OutputLines.h"
#include "tests/support/SimBuilders.h"
#include "tests/support/SimFaults.h"
#include "tests/support/TestSupport.h"
#include "update/MmcRecordFile.h"

namespace deza {
namespace test {
namespace {

// The completed update shows in the simulator once the line has been quiet
// for its idle time.
constexpr int kUpdateReportMs = 5000;

sim::SimConfig LinuxSim(CliDevice device) {
  switch (device) {
    case CliDevice::EscIdle: return EscSim(1, kVortexa);
    case CliDevice::KestrelIdle: return EscSim(2, kKestrel);
    case CliDevice::CardIdle: return CardSim(kCorvid);
    case CliDevice::EscRecords: return WithUpdate(EscSim(1, kVortexa), kVortexaNew);
    case CliDevice::EscBlocks:
    case CliDevice::EscBlocksByPath: return WithUpdate(EscSim(2, kKestrel), kKestrelNew);
    case CliDevice::Card: return WithUpdate(CardSim(kCorvid), kCorvidNew);
    case CliDevice::EscWrongType: return EscSim(2, kVortexa);
    case CliDevice::EscMismatch: return EscSim(1, kMismatch);
    case CliDevice::EscPaced: {
      sim::SimConfig config = EscSim(1, kVortexa);
      config.paceLineRate = true;  // a transfer of several seconds
      return config;
    }
  }
  return {};
}

class LinuxRun : public CliRun {
 public:
  explicit LinuxRun(const std::vector<std::string>& args) : m_process(args) {}
  bool WaitForErr(const std::function<bool(const std::string&)>& seen) override {
    return m_process.WaitForErr(seen);
  }
  void CtrlC() override { m_process.Interrupt(); }
  CliResult Wait(int timeoutMs) override {
    const DezaResult r = m_process.Wait(timeoutMs);
    return {r.exitCode, r.out, r.err};
  }

 private:
  DezaProcess m_process;
};

// `deza` before a simulator of this process on a pseudo-terminal.
class LinuxRunner : public CliRunner {
 public:
  void Attach(CliDevice device) override { m_sim = std::make_unique<sim::DeviceSimulator>(LinuxSim(device)); }
  std::string Port() const override { return m_sim->SlavePath(); }
  std::string ShownPort() const override { return m_sim->SlavePath(); }
  std::string MissingPort() const override { return "/dev/deza-no-such-port"; }
  std::string MissingPortLine() const override {
    return "deza: /dev/deza-no-such-port does not exist.";
  }
  std::string LineEnd() const override { return "\n"; }
  std::unique_ptr<CliRun> Start(const std::vector<std::string>& args) override {
    return std::make_unique<LinuxRun>(args);
  }
  std::vector<std::size_t> CompletedUpdates(std::size_t atLeast) override {
    if (!m_sim) return {};
    m_sim->WaitFor([&] { return static_cast<std::size_t>(m_sim->UpdatesCompleted()) >= atLeast; }, kUpdateReportMs);
    // The simulator keeps the image of its last update only.
    return std::vector<std::size_t>(static_cast<std::size_t>(m_sim->UpdatesCompleted()), m_sim->FlashImage().size());
  }
  std::optional<std::vector<std::uint8_t>> FlashImage() const override { return m_sim->FlashImage(); }
  std::optional<int> CommandCount(std::uint8_t command) const override { return m_sim->CommandCount(command); }
  std::optional<bool> UpdateBegun() const override {
    return m_sim->UpdatesStarted() > 0 || m_sim->CommandCount(0x39) > 0;
  }

 private:
  std::unique_ptr<sim::DeviceSimulator> m_sim;
};

}  // namespace

std::unique_ptr<CliRunner> MakeCliRunner() { return std::make_unique<LinuxRunner>(); }

}  // namespace test

namespace {

using test::HasLine;
using test::Lines;
using sim::DeviceSimulator;
using sim::FaultKind;
using sim::FaultRule;
using sim::SimConfig;
using test::DezaProcess;
using test::DezaResult;
using test::EscSim;
using test::RunDeza;
using Bytes = std::vector<std::uint8_t>;

std::string Firmware(const std::string& name) { return (test::DataDir() / "Firmware" / name).string(); }

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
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
  Attach(EscSim(1, test::kVortexa));
  test::TempDir dir;
  const std::string trace = (dir / "wire.txt").string();
  const DezaResult r = RunDeza(On({"--trace", trace, "identify", "--device", "esc"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Bytes text = FileBytes(trace);
  ExpectKeepAliveExchange(std::string(text.begin(), text.end()));
}

TEST_F(Cli, VerboseTracesOnStandardError) {
  Attach(EscSim(1, test::kVortexa));
  const DezaResult r = RunDeza(On({"identify", "--device", "esc", "--verbose"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectKeepAliveExchange(r.err);
}

// --- exit codes: faults of the device, Linux paths --------------------------------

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

const SimConfig kVortexaSim = EscSim(1, test::kVortexa);

INSTANTIATE_TEST_SUITE_P(
    Table, ExitCodes,
    ::testing::Values(
        ExitCase{"TransferNoAck", kVortexaSim, {RecordFault(FaultKind::WrongAck, 2, 0x55)},
                 {"flash", "--device", "esc", "VX60_V22"}, 1, "Update Error: Data transfer no ack!", true},
        ExitCase{"HandshakeUnanswered", kVortexaSim, {CommandFault(FaultKind::WrongReply, 0x39)},
                 {"flash", "--device", "esc", "VX60_V22"}, 1, "Update Error: TX=0x39, TX Timeover!", true},
        ExitCase{"SilentDevice", kVortexaSim, {CommandFault(FaultKind::Silence, 0xD5)},
                 {"identify", "--device", "esc", "--timeout", "1"}, 4,
                 "deza: The ESC did not answer within 1 s (keep-alive d5 unanswered). Check that it is connected "
                 "and powered, and try --fix-mode for an ESC in Fix Mode.",
                 false},
        ExitCase{"DatabaseUnopenable", std::nullopt, {}, {"--db", "/", "identify", "--device", "esc"}, 5,
                 "Failed to open the database!", false},
        ExitCase{"MismatchConfirmedRunsTheUpdate", EscSim(1, test::kMismatch),
                 {CommandFault(FaultKind::WrongReply, 0x39)},
                 {"flash", "--device", "esc", "--yes", "firmware:KX8_V10.mmc"}, 1,
                 "Update Error: TX=0x39, TX Timeover!", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The keep-alive answered, the version query not: said as it is, without
// the finding of a device that does not answer.
TEST_F(Cli, AVersionQueryLeftUnansweredIsToldApartFromASilentDevice) {
  Attach(kVortexaSim);
  m_sim->AddFault(CommandFault(FaultKind::Silence, 0xD7));
  const DezaResult r = RunDeza(On({"identify", "--device", "esc", "--timeout", "1"}));
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_TRUE(HasLine(r.err, "deza: The ESC answers the keep-alive d5 on " + m_sim->SlavePath() +
                                 ", but did not answer the version query d7 within 1 s. Unplug the bridge, plug "
                                 "it in again and try again."))
      << r.err;
  EXPECT_EQ(r.err.find("does not answer it"), std::string::npos) << r.err;
}

TEST_F(Cli, MismatchAnsweredNoOnStandardInputIsDeclined) {
  Attach(EscSim(1, test::kMismatch));
  // Standard input is a pipe, not a terminal: a typed answer is not asked for.
  const DezaResult r = RunDeza(On({"flash", "--device", "esc", "TL45_V30"}), "y\n");
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_FALSE(ReceivedUpdateStart());
}

// The ESC update opens its file a second time after the flash was prepared;
// when that fails, the box has the error icon, yet the device was touched.
TEST_F(Cli, FileGoneAfterTheFlashWasPreparedIsAFailedUpdate) {
  test::TempDir dir;
  const std::string file = (dir / "VX60_TEST.mmc").string();
  std::filesystem::copy_file(Firmware("VX60_V22.mmc"), file);
  Attach(kVortexaSim);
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
  Attach(kVortexaSim);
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

// While the port is open and the device does not answer (the contract has the
// wait for a port that is not there).
TEST_F(Cli, CtrlCWhileTheDeviceIsSilentEndsAtOnce) {
  Attach(kVortexaSim);
  m_sim->AddFault(CommandFault(FaultKind::Silence, 0xD5));
  DezaProcess deza(On({"identify", "--device", "esc", "--timeout", "50"}));
  ASSERT_TRUE(m_sim->WaitFor([&] { return m_sim->CommandCount(0xD5) > 0; }, DezaProcess::kHangGuardMs));
  deza.Interrupt();
  // Well before the 50 s the identification would wait.
  const DezaResult r = deza.Wait(20000);
  EXPECT_EQ(r.exitCode, 130) << r.err;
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

}  // namespace
}  // namespace deza
