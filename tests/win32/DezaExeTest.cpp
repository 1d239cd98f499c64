// deza.exe end to end under wine: the command line's contract
// (tests/cli/CliContract.cpp) and the cases only Windows has. The Linux
// deza-sim plays each device on a pseudo-terminal that wine-run maps to a COM
// port of the test's prefix (CMakeLists: DEZA_WINE_SIMS), with the shipped
// product database and sample firmware beside the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <process.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include "link/AppPaths.h"
#include "tests/cli/CliContract.h"
#include "tests/support/OutputLines.h"
#include "tests/support/TestSupport.h"
#include "tests/win32/DezaExe.h"
#include "update/MmcRecordFile.h"
#include "update/XupFile.h"

namespace deza {
namespace test {
namespace {

// The COM ports of the simulators (CMakeLists), one per device of the
// contract; COM19 is none.
constexpr std::pair<CliDevice, const char*> kPorts[] = {
    {CliDevice::EscRecords, "COM11"},  {CliDevice::EscBlocks, "COM12"},       {CliDevice::EscWrongType, "COM14"},
    {CliDevice::EscIdle, "COM15"},     {CliDevice::CardIdle, "COM16"},        {CliDevice::EscPaced, "COM17"},
    {CliDevice::EscBlocksByPath, "COM18"}, {CliDevice::Card, "COM20"},        {CliDevice::KestrelIdle, "COM21"},
    {CliDevice::EscMismatch, "COM22"},
};
constexpr char kMissingPort[] = "COM19";

std::string DevicePath(const std::string& port) { return "\\\\.\\" + port; }

// The simulator's report of its completed updates: the bytes it took into
// its flash, one number per update.
std::vector<std::size_t> ReportedUpdates(const std::string& port) {
  const char* dir = std::getenv("DEZA_WINE_SIM_LOGS");
  if (dir == nullptr) return {};
  const std::string text = test::ReadFile(std::filesystem::path(dir) / (port + ".log"));
  std::vector<std::size_t> bytes;
  const std::regex report("^deza-sim: update completed: [0-9]+ records, ([0-9]+) bytes$");
  for (const std::string& line : Lines(text)) {
    std::smatch m;
    if (std::regex_match(line, m, report)) bytes.push_back(std::stoul(m[1]));
  }
  return bytes;
}

// The simulator reports every 200 ms; a generous wait for `atLeast` reports.
std::vector<std::size_t> AwaitReportedUpdates(const std::string& port, std::size_t atLeast) {
  std::vector<std::size_t> done = ReportedUpdates(port);
  for (int i = 0; i < 50 && done.size() < atLeast; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = ReportedUpdates(port);
  }
  return done;
}

class ExeRun : public CliRun {
 public:
  explicit ExeRun(const std::vector<std::string>& args) : m_process(args) {}
  bool WaitForErr(const std::function<bool(const std::string&)>& seen) override {
    return m_process.WaitForErr(seen);
  }
  void CtrlC() override { m_process.CtrlC(); }
  CliResult Wait(int timeoutMs) override {
    const ExeResult r = m_process.Wait(static_cast<unsigned long>(timeoutMs));
    return {static_cast<int>(r.exitCode), r.out, r.err};
  }

 private:
  DezaExeProcess m_process;
};

// deza.exe before the simulators that wine-run started.
class ExeRunner : public CliRunner {
 public:
  void Attach(CliDevice device) override {
    for (const auto& [which, port] : kPorts) {
      if (which == device) m_port = port;
    }
    if (m_port.empty()) throw std::logic_error("no COM port plays this device");
  }
  std::string Port() const override { return m_port; }
  std::string ShownPort() const override { return DevicePath(m_port); }
  std::string MissingPort() const override { return kMissingPort; }
  std::string MissingPortLine() const override {
    return "deza: COM19 is not there.";
  }
  std::string LineEnd() const override { return "\r\n"; }
  std::unique_ptr<CliRun> Start(const std::vector<std::string>& args) override {
    return std::make_unique<ExeRun>(args);
  }
  std::vector<std::size_t> CompletedUpdates(std::size_t atLeast) override {
    return m_port.empty() ? std::vector<std::size_t>{} : AwaitReportedUpdates(m_port, atLeast);
  }

 private:
  std::string m_port;
};

}  // namespace

std::unique_ptr<CliRunner> MakeCliRunner() { return std::make_unique<ExeRunner>(); }

}  // namespace test

namespace {

using nlohmann::json;
using test::HasLine;
using test::ExeResult;
using test::RunDezaExe;
using test::RunDezaExeAt;
using test::DezaExeProcess;

constexpr char kEscIdle[] = "COM15";  // Vortexa 60 V2.1, only identified
constexpr char kCard[] = "COM13";     // Corvid Card V1.5, V1.6 after an update
constexpr char kEscUpperCase[] = "COM23";  // Vortexa 60 V2.1, V2.2 after an update
constexpr char kCardElsewhere[] = "COM24";  // Corvid Card V1.5, V1.6 after an update
constexpr char kEscPacedMark[] = "COM25";   // Vortexa 60 V2.1 at the line's own pace, never finished

std::filesystem::path Firmware(const std::string& name) { return test::DataDir() / "Firmware" / name; }

// --- the cases only Windows has ---------------------------------------------------

// A database whose model names are not ASCII (CMakeLists: Utf8Product.db).
TEST(DezaExe, ModelNamesAreWrittenAsUtf8) {
  const std::string db = (std::filesystem::path(std::getenv("DEZA_TEST_UTF8_DB"))).string();
  const ExeResult r = RunDezaExe({"--db", db, "identify", "--device", "esc", "--port", kEscIdle});
  ASSERT_EQ(r.exitCode, 0u) << r.err;
  EXPECT_TRUE(HasLine(r.out, "Hardware model: V\xC3\xB6rtexa 60")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "Firmware name:  V\xC3\xB6rtexa 60 V2.1")) << r.out;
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
  EXPECT_EQ(test::AwaitReportedUpdates(kCard, 1), std::vector<std::size_t>{image.bytes.size()});
}

// Installed in a folder whose name no ANSI code page holds (CJK and a
// character outside the BMP): the program finds its database and its
// firmware folder beside itself and writes its trace there, all of it by
// UTF-16 paths. An ANSI call or a narrow conversion anywhere on the way loses
// the name and fails.
TEST(DezaExe, RunsFromAFolderNoCodePageHolds) {
  const std::string pid = std::to_string(::_getpid());
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / (u8"deza \u56FA\u4EF6\U0001F600 " + std::u8string(pid.begin(), pid.end()));
  std::filesystem::create_directories(dir / "Firmware");
  const std::filesystem::path built(ExecutableDir());
  for (const char* file : {"deza.exe", "ProductData.db"}) {
    std::filesystem::copy_file(built / file, dir / file, std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::copy_file(Firmware("CVC_V16.xup"), dir / "Firmware" / "CVC_V16.xup",
                             std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path trace = dir / u8"trace \u56FA\u4EF6\U0001F600.txt";
  const std::u8string tracePath = trace.u8string();

  // By its list name: the file comes from the firmware folder beside the program.
  const ExeResult r = RunDezaExeAt((dir / "deza.exe").wstring(),
                                   {"--trace", std::string(tracePath.begin(), tracePath.end()), "flash", "--device",
                                    "card", "--port", kCardElsewhere, "CVC_V16"});
  std::ifstream in(trace);
  std::string firstLine;
  std::getline(in, firstLine);
  in.close();
  std::filesystem::remove_all(dir);
  ASSERT_EQ(r.exitCode, 0u) << r.err;
  EXPECT_TRUE(HasLine(r.out, "New firmware name: Corvid Card V1.6")) << r.out;
  EXPECT_EQ(firstLine.rfind("# wire trace started ", 0), 0u) << firstLine;
  XupImage image;
  ASSERT_TRUE(ReadXupFile(Firmware("CVC_V16.xup"), image).ok);
  EXPECT_EQ(test::AwaitReportedUpdates(kCardElsewhere, 1), std::vector<std::size_t>{image.bytes.size()});
}

bool MutexExists(const wchar_t* name) {
  HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name);
  if (mutex == nullptr) return false;
  ::CloseHandle(mutex);
  return true;
}

// The installer looks for this name and will not replace deza.exe while it
// is there; it goes with the program.
TEST(DezaExe, HoldsItsRunningMarkWhileItRuns) {
  constexpr wchar_t kMark[] = L"Local\\VelbrookVevaroOrsanUsbDeza.Running.deza";
  ASSERT_FALSE(MutexExists(kMark));
  DezaExeProcess deza({"flash", "--device", "esc", "--port", kEscPacedMark, "VX60_V22"});
  ASSERT_TRUE(deza.WaitForErr([](const std::string& err) { return err.find("%") != std::string::npos; }))
      << "the transfer never started";
  EXPECT_TRUE(MutexExists(kMark));
  // Stopped after the record being written: the second Ctrl-C.
  deza.CtrlC();
  ASSERT_TRUE(deza.WaitForErr([](const std::string& err) { return err.find("half-written") != std::string::npos; }));
  deza.CtrlC();
  const ExeResult r = deza.Wait();
  EXPECT_EQ(r.exitCode, 1u) << r.err;
  EXPECT_FALSE(MutexExists(kMark));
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
  EXPECT_EQ(test::AwaitReportedUpdates(kEscUpperCase, 1), std::vector<std::size_t>{sized.size});
}

// wine lists no COM port interfaces: an empty list, and no failure.
TEST(DezaExe, PortsListsNoneUnderWine) {
  const ExeResult ports = RunDezaExe({"ports", "--json"});
  EXPECT_EQ(ports.exitCode, 0u) << ports.err;
  EXPECT_EQ(json::parse(ports.out), json::array()) << ports.out;
}

}  // namespace
}  // namespace deza
