// The connection check against real things: the device simulator on a
// pseudo-terminal, bare pseudo-terminals nobody answers on, paths that are
// no serial port, other processes holding the port plainly or with a lock,
// and `deza doctor` itself, run as root and as a user without rights.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "check/ConnectionCheck.h"
#include "link/SerialChannel.h"
#include "sim/DeviceSimulator.h"
#include "tests/support/PortHolder.h"
#include "tests/cli/DezaProcess.h"
#include "tests/support/SimBuilders.h"
#include "tests/support/SimFaults.h"

namespace deza {
namespace {

using test::PortHolder;
using Clock = std::chrono::steady_clock;

// Where the check is pointed.
enum class Place { EscSim, SilentEsc, CardSim, BarePty, Missing, Directory, RegularFile, DevNull };

// A pseudo-terminal whose far end is held and never answers, not even with
// the echo a bridge's line gives.
class BarePty {
 public:
  // Opens a master, then grantpt and unlockpt, which must both succeed before the slave can be
  // opened. The path stays empty if any step fails, and the test catches that with its non-empty
  // port check. O_NOCTTY keeps the test from taking the pty as its controlling terminal.
  BarePty() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) m_path = ::ptsname(m_master);
  }
  // The master stays open for the object's whole life. Bytes written on the slave reach the
  // master, which is never read, so nothing ever comes back.
  ~BarePty() {
    if (m_master >= 0) ::close(m_master);
  }
  // Copying is deleted so that the master descriptor is closed exactly once.
  BarePty(const BarePty&) = delete;
  BarePty& operator=(const BarePty&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  int m_master = -1;
  std::string m_path;
};

class TempDir {
 public:
  // mkdtemp needs a writable pattern and creates the folder with a unique name.
  TempDir() {
    char pattern[] = "/tmp/deza-check-XXXXXX";
    m_path = ::mkdtemp(pattern);
  }
  // Cleanup goes through an error_code so that the destructor cannot throw.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Same as the bridge test's helper: the search resumes past each inserted text, so every {port} or
// {pid} is replaced once.
void Replace(std::string& text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Shared by the esc_silent row and the doctor JSON test, which both expect this text for an ESC
// that doesn't answer.
constexpr char kEscFix[] =
    "Connect the ESC's battery and switch the ESC on: the ESC answers only while it is powered. Check that "
    "Device > ESC is the right choice (a Program Card alone needs Device > Program Card). An ESC stopped in the "
    "middle of an update answers only in Fix Mode: choose Device > Fix Mode (deza: --fix-mode).";
// Shared by the directory, regular-file and /dev/null rows and by the doctor text test.
constexpr char kNotASerialPortFix[] = "Name the serial port itself, e.g. /dev/ttyUSB0; deza ports lists them.";

// One row per place and situation. The expected texts describe only the first finding, which the
// check puts first because it is the thing to act on.
struct PortCase {
  const char* what;
  Place place;
  // Picks the keep-alive: d4 for the Program Card, d5 for the ESC, or none for ModeNone.
  DeviceMode mode;
  // With ModeEsc, switches the keep-alive to d6, whose expected answer is d7.
  bool fixMode;
  const char* holder;  // a process of this name holds the port; nullptr for none
  // Read only when holder is set. It decides whether the holder opens the port plainly or also
  // takes a lock.
  PortHolder::How how;
  // The expected report.ok. Only the answers row expects true.
  bool ok;
  // {port} and {pid} stand for the port and the holder's pid.
  std::string id, seen, fix, command;
};

// Prints the row by name in failure messages.
std::ostream& operator<<(std::ostream& os, const PortCase& c) { return os << c.what; }

class CheckAPort : public ::testing::TestWithParam<PortCase> {};

// Sets up the place, starts the holder if the row has one, and runs the check on that port within
// five seconds. It then compares the first finding and, when a simulator is behind the port,
// checks which commands reached it.
TEST_P(CheckAPort, NamesTheCauseWithItsFix) {
  const PortCase& c = GetParam();
  std::unique_ptr<sim::DeviceSimulator> sim;
  // Both are built for every row, though only some places use them. Their destructors then clean
  // up on every path.
  BarePty bare;
  TempDir dir;
  std::string port;
  switch (c.place) {
    case Place::EscSim:
      sim = std::make_unique<sim::DeviceSimulator>(test::EscSim(1, test::kVortexa));
      port = sim->SlavePath();
      break;
    case Place::SilentEsc:
      // Echoes, as the line does, but answers nothing: an ESC without power.
      sim = std::make_unique<sim::DeviceSimulator>(test::EscSim(1, test::kVortexa));
      // The simulator still echoes the line like a real bridge, but answers neither d5 nor d6. The
      // fix_mode_silent row uses this with fixMode, so its d6 goes unanswered.
      for (std::uint8_t command : {0xd5, 0xd6}) sim->AddFault(test::CommandFault(sim::FaultKind::Silence, command));
      port = sim->SlavePath();
      break;
    case Place::CardSim:
      // A Program Card simulator doesn't answer the ESC's d5. With ModeEsc this gives the
      // esc_silent row.
      sim = std::make_unique<sim::DeviceSimulator>(test::CardSim());
      port = sim->SlavePath();
      break;
    case Place::BarePty:
      port = bare.Path();
      break;
    case Place::Missing:
      // The folder is fresh and nothing is created at this path, so it surely does not exist.
      port = dir.Path() + "/ttyUSB7";
      break;
    case Place::Directory:
      port = dir.Path();
      break;
    case Place::RegularFile:
      // The file is written so that the path exists but isn't a character device.
      port = dir.Path() + "/firmware.mmc";
      std::ofstream(port) << "not a port\n";
      break;
    case Place::DevNull:
      // /dev/null is a character device without terminal settings, so it opens and then fails the
      // serial check.
      port = "/dev/null";
      break;
  }
  // Guards against BarePty's setup failing and leaving an empty path.
  ASSERT_FALSE(port.empty());
  std::unique_ptr<PortHolder> holder;
  if (c.holder != nullptr) {
    // The holder must already hold the port when the check starts, which the Holding assertion
    // makes sure of.
    holder = std::make_unique<PortHolder>(port, c.holder, c.how);
    ASSERT_TRUE(holder->Holding());
  }

  // Every row, including the silent and held ones, must end within five seconds, so no wait in the
  // check may block without bound.
  const Clock::time_point start = Clock::now();
  const SCheckReport report = RunConnectionCheck({c.mode, c.fixMode, port});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  std::string seen = c.seen, fix = c.fix, command = c.command;
  for (std::string* text : {&seen, &fix, &command}) {
    Replace(*text, "{port}", port);
    // Without a holder, {pid} becomes the empty string. Rows without a holder don't contain {pid}.
    Replace(*text, "{pid}", holder ? std::to_string(holder->Pid()) : "");
  }
  EXPECT_EQ(report.ok, c.ok);
  ASSERT_FALSE(report.findings.empty());
  const SFinding& first = report.findings.front();
  EXPECT_EQ(first.id, c.id);
  EXPECT_EQ(first.seen, seen);
  EXPECT_EQ(first.fix, fix);
  EXPECT_EQ(first.command, command);
  // When a port is named, the finding's bridge is that path itself and not a "vid:pid at loc"
  // text.
  EXPECT_EQ(first.bridge, port);

  if (sim) {
    // Nothing but the chosen mode's keep-alive went out.
    const int keepAlive = c.mode == ModeNone ? -1 : c.mode == ModeProgramCard ? 0xd4 : c.fixMode ? 0xd6 : 0xd5;
    for (int command : {0xd4, 0xd5, 0xd6, 0xd7}) {
      // With a holder, even the keep-alive must not reach the simulator: the check may not write
      // to a port another process holds.
      if (command != keepAlive || holder) {
        EXPECT_EQ(sim->CommandCount(static_cast<std::uint8_t>(command)), 0) << command;
      }
    }
    // keepAlive > 0 leaves out ModeNone's -1, for which nothing may be sent.
    if (keepAlive > 0 && !holder) {
      EXPECT_GT(sim->CommandCount(static_cast<std::uint8_t>(keepAlive)), 0);
    }
    // The port is free again: the check left nothing open.
    if (!holder) {
      // Opening the port again only works if the check closed it. This is skipped while a holder
      // keeps it busy.
      CSerialChannel again;
      EXPECT_TRUE(again.OpenPath(port));
    }
  }
}

// card_mode_on_an_esc sends d4 to an ESC simulator, which echoes but doesn't answer it. The held
// rows differ only by the holder's name, which alone selects the held-by-modemmanager and
// held-by-deza ids.
INSTANTIATE_TEST_SUITE_P(
    Causes, CheckAPort,
    ::testing::Values(
        PortCase{"answers", Place::EscSim, ModeEsc, false, nullptr, {}, true, "device-answered",
                 "The ESC answers the keep-alive d5 on {port}.", "Nothing to do: the connection works.", ""},
        PortCase{"card_mode_on_an_esc", Place::EscSim, ModeProgramCard, false, nullptr, {}, false, "no-answer",
                 "{port} opens and the keep-alive d4 comes back as its echo, but the Program Card does not answer it "
                 "(d6 41 expected).",
                 "Check that the Program Card is plugged into the bridge's cable and that its screen is lit. If an "
                 "ESC is behind the bridge rather than a Program Card, choose Device > ESC (deza: --device esc).",
                 ""},
        PortCase{"esc_silent", Place::CardSim, ModeEsc, false, nullptr, {}, false, "no-answer",
                 "{port} opens and the keep-alive d5 comes back as its echo, but the ESC does not answer it "
                 "(26 expected).",
                 kEscFix, ""},
        PortCase{"fix_mode_silent", Place::SilentEsc, ModeEsc, true, nullptr, {}, false, "no-answer",
                 "{port} opens and the keep-alive d6 (Fix Mode) comes back as its echo, but the ESC does not answer "
                 "it (d7 expected).",
                 "Connect the ESC's battery: the ESC answers only while it is powered. In Fix Mode only an ESC "
                 "stopped in the middle of an update answers; an ESC with working firmware answers the normal "
                 "keep-alive: turn Device > Fix Mode off (deza: without --fix-mode).",
                 ""},
        PortCase{"no_echo", Place::BarePty, ModeEsc, false, nullptr, {}, false, "no-echo",
                 "{port} opens, but the keep-alive d5 sent on it did not come back as its echo: the line behind the "
                 "bridge is not connected.",
                 "Plug the bridge's cable firmly into the ESC, or unplug the bridge from the PC and plug it in again.",
                 ""},
        PortCase{"no_device_chosen", Place::EscSim, ModeNone, false, nullptr, {}, false, "no-device-chosen",
                 "{port} opens, but no device is chosen, so nothing was sent to it.",
                 "Choose the device behind the bridge: Device > ESC or Device > Program Card (deza doctor --device "
                 "esc or --device card).",
                 ""},
        PortCase{"missing", Place::Missing, ModeEsc, false, nullptr, {}, false, "port-missing",
                 "{port} does not exist.",
                 "Check the device path: the bridge's port is usually /dev/ttyUSB0; deza ports lists the serial "
                 "ports. If the bridge was just unplugged, plug it in again.",
                 "deza ports"},
        PortCase{"directory", Place::Directory, ModeEsc, false, nullptr, {}, false, "port-is-directory",
                 "{port} is a directory, not a serial port.", kNotASerialPortFix, "deza ports"},
        PortCase{"regular_file", Place::RegularFile, ModeEsc, false, nullptr, {}, false, "not-a-serial-port",
                 "{port} is not a serial port (not a character device).", kNotASerialPortFix, "deza ports"},
        PortCase{"not_a_tty", Place::DevNull, ModeEsc, false, nullptr, {}, false, "not-a-serial-port",
                 "{port} opens, but it is not a serial port (it has no line settings).", kNotASerialPortFix,
                 "deza ports"},
        PortCase{"held_plainly", Place::EscSim, ModeEsc, false, "serialterm", PortHolder::How::Plainly, false,
                 "port-held", "{port} is in use by serialterm (pid {pid}).",
                 "Close serialterm (a serial terminal, a 3D-printer host or an IDE's serial monitor holds ports "
                 "like this), then try again.",
                 ""},
        PortCase{"held_with_a_lock", Place::EscSim, ModeEsc, false, "printerhost", PortHolder::How::WithLock, false,
                 "port-held", "{port} is in use by printerhost (pid {pid}).",
                 "Close printerhost (a serial terminal, a 3D-printer host or an IDE's serial monitor holds ports "
                 "like this), then try again.",
                 ""},
        PortCase{"held_by_modemmanager", Place::EscSim, ModeEsc, false, "ModemManager", PortHolder::How::Plainly,
                 false, "held-by-modemmanager",
                 "{port} is in use by ModemManager (pid {pid}), which probes new serial ports for modems; its "
                 "probing bytes reach the device.",
                 "Keep ModemManager off the bridge: install this program's udev rule, which sets "
                 "ENV{ID_MM_DEVICE_IGNORE}=\"1\" on the bridge, then plug the bridge in again. Until then, stop "
                 "ModemManager with the command below.",
                 "sudo systemctl stop ModemManager"},
        PortCase{"held_by_a_second_copy", Place::EscSim, ModeEsc, false, "deza", PortHolder::How::WithLock, false,
                 "held-by-deza", "{port} is held by another copy of this program: deza (pid {pid}).",
                 "Close the other copy (a window, or deza in another terminal): one copy at a time can talk to the "
                 "device.",
                 ""}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.what); });

// ---- deza doctor ------------------------------------------------------------

using nlohmann::json;
using test::DezaResult;
using test::RunDeza;

// Compares the exact bytes of the output. The key order is ok then findings, and each finding's
// keys run id, seen, fix, command, bridge. The output ends with one newline, and the exit code is
// 0.
TEST(Doctor, JsonSaysOkAndExitsZeroWhenTheDeviceAnswers) {
  sim::DeviceSimulator sim(test::EscSim(1, test::kVortexa));
  const DezaResult r = RunDeza({"doctor", "--device", "esc", "--port", sim.SlavePath(), "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\"ok\":true,\"findings\":[{\"id\":\"device-answered\",\"seen\":\"The ESC answers the keep-alive "
                   "d5 on " + sim.SlavePath() + ".\",\"fix\":\"Nothing to do: the connection works.\",\"command\":\"\","
                   "\"bridge\":\"" + sim.SlavePath() + "\"}]}\n");
}

// A report that isn't ok makes doctor exit with 7. The JSON is parsed here, so only the first
// finding's id and fix are fixed.
TEST(Doctor, SilentDeviceExitsSevenWithTheFindingFirst) {
  sim::DeviceSimulator sim(test::CardSim());
  const DezaResult r = RunDeza({"doctor", "--device", "esc", "--port", sim.SlavePath(), "--json"});
  EXPECT_EQ(r.exitCode, 7) << r.err;
  const json doc = json::parse(r.out);
  EXPECT_EQ(doc["ok"], false);
  ASSERT_FALSE(doc["findings"].empty());
  EXPECT_EQ(doc["findings"][0]["id"], "no-answer");
  EXPECT_EQ(doc["findings"][0]["fix"], kEscFix);
}

// The text form numbers each finding and gives the id in brackets, then the port. The Seen, Fix
// and Run lines are indented three spaces, with "Fix:" padded so the texts line up.
TEST(Doctor, TextEndsWithTheThingToDoFirst) {
  const DezaResult r = RunDeza({"doctor", "--device", "esc", "--port", "/dev/null"});
  EXPECT_EQ(r.exitCode, 7) << r.err;
  EXPECT_EQ(r.out, "1. [not-a-serial-port] /dev/null\n"
                   "   Seen: /dev/null opens, but it is not a serial port (it has no line settings).\n"
                   "   Fix:  " + std::string(kNotASerialPortFix) + "\n"
                   "   Run:  deza ports\n");
}

// ---- a user without rights to the port (setpriv) ----------------------------

struct PermissionCase {
  // Names the row in gtest output.
  const char* what;
  // Permission bits set with chmod after the port's owner is set to root and group 20.
  mode_t mode;         // of the port, owned by root:dialout
  const char* groups;  // setpriv's supplementary groups of the user; "" for none
  std::string id, seen, fix, command;
};

std::ostream& operator<<(std::ostream& os, const PermissionCase& c) { return os << c.what; }

class CheckWithoutRights : public ::testing::TestWithParam<PermissionCase> {};

// Runs `args` (args[0] a path) and collects its output and exit code.
DezaResult RunProgram(const std::vector<std::string>& args) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  // execv takes non-const char pointers, so the strings are copied and their buffers handed over.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  DezaResult result;
  // Reads until end of file or an error, then closes the read end. End of file comes only once the
  // child, and anything that inherited the write end, has closed it.
  const auto drain = [](int fd, std::string& into) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  };
  // The parent's write ends are closed before this, otherwise end of file would never arrive here.
  drain(out[0], result.out);
  drain(err[0], result.err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit gives its status. A signal gives 128 plus its number, as a shell reports it; for
  // example SIGKILL, 9, gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Looks for the program's rule file in the five listed udev rule folders.
bool OurRuleInstalled() {
  for (const char* dir : {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d",
                          "/usr/local/lib/udev/rules.d"}) {
    if (std::filesystem::exists(std::string(dir) + "/70-velbrook-deza.rules")) return true;
  }
  return false;
}

// As root, hands the simulator's port to group 20 with the row's mode. It then runs doctor as uid
// and gid 65534 through setpriv, either with group 20 added or with every group cleared. Doctor
// must exit with 7, name the permission problem, and never reach the device.
TEST_P(CheckWithoutRights, NamesGroupMembershipAndRule) {
  const PermissionCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the port to a group and to drop to another user";
  // The rows' seen texts state that the rule is not installed, so they can only hold on a machine
  // without it.
  if (OurRuleInstalled()) GTEST_SKIP() << "the udev rule is installed on this machine; the rows expect it absent";
  sim::DeviceSimulator sim(test::EscSim(1, test::kVortexa));
  const std::string port = sim.SlavePath();
  ASSERT_EQ(::chown(port.c_str(), 0, 20), 0);  // dialout
  ASSERT_EQ(::chmod(port.c_str(), c.mode), 0);
  std::vector<std::string> args{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534"};
  // An empty groups string means no extra groups at all. --clear-groups drops the ones inherited
  // from root.
  args.push_back(*c.groups ? std::string("--groups=") + c.groups : std::string("--clear-groups"));
  // DEZA_CLI_PATH is the built program's path, which the build defines for the test.
  args.insert(args.end(), {DEZA_CLI_PATH, "doctor", "--device", "esc", "--port", port, "--json"});
  const DezaResult r = RunProgram(args);
  ASSERT_EQ(r.exitCode, 7) << r.err << r.out;
  const json doc = json::parse(r.out);
  std::string seen = c.seen;
  Replace(seen, "{port}", port);
  const json& first = doc["findings"][0];
  EXPECT_EQ(first["id"], c.id);
  EXPECT_EQ(first["seen"], seen);
  EXPECT_EQ(first["fix"], c.fix);
  EXPECT_EQ(first["command"], c.command);
  // A zero d5 count shows that the check stopped at the permission error without writing to the
  // port.
  EXPECT_EQ(sim.CommandCount(0xd5), 0);
}

// 0660 without the group gives "not in the group". 0600 with group 20 gives the second row, where
// membership doesn't help because the group has no rights on the port.
INSTANTIATE_TEST_SUITE_P(
    Users, CheckWithoutRights,
    ::testing::Values(
        PermissionCase{"not_in_the_group", 0660, "", "tty-no-permission",
                       "Permission denied on {port}: it belongs to the group 'dialout', and the user 'nobody' is not "
                       "in it. This program's udev rule (70-velbrook-deza.rules), which gives the bridge to the "
                       "logged-in user, is not installed.",
                       "Add yourself to the group 'dialout' with the command below, then log out and in again. Or "
                       "install the udev rule: the package installs it; from a source build copy "
                       "packaging/70-velbrook-deza.rules to /etc/udev/rules.d/ and run sudo udevadm control --reload "
                       "&& sudo udevadm trigger.",
                       "sudo usermod -aG dialout $USER"},
        PermissionCase{"in_the_group_without_group_access", 0600, "20", "tty-no-permission",
                       "Permission denied on {port}: it belongs to the group 'dialout', and the user 'nobody' is in "
                       "that group, but the port gives the group no access. This program's udev rule "
                       "(70-velbrook-deza.rules), which gives the bridge to the logged-in user, is not installed.",
                       "Reload udev's rules with the command below and plug the bridge in again.",
                       "sudo udevadm control --reload && sudo udevadm trigger"}),
    [](const ::testing::TestParamInfo<PermissionCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace deza
