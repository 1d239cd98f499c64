// Why `deza --port` could not open the port, as the program words it: the
// link records the cause where the open fails, and the hint names it.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "check/ConnectionCheck.h"
#include "link/OpenFailure.h"
#include "sim/DeviceSimulator.h"
#include "tests/cli/DezaProcess.h"
#include "tests/support/PortHolder.h"
#include "tests/support/Products.h"

namespace deza {
namespace {

using test::DezaResult;
using test::RunDeza;

// An ESC simulator at the Vortexa version with no update attached. Every test here only asks it to
// identify itself, so nothing more needs setting.
sim::SimConfig Vortexa() {
  sim::SimConfig config;
  config.device = sim::SimDevice::Esc;
  config.version = test::kVortexa;
  return config;
}

// The one-second timeout limits the wait for an answer if the port does open, so a run that gets
// past the open still ends quickly.
DezaResult Identify(const std::string& port) {
  return RunDeza({"identify", "--device", "esc", "--timeout", "1", "--port", port});
}

// `extra` is appended right after "(pid N)" in the expected text, so each value starts with its
// own punctuation, either ".\n" or ", which".
struct HolderCase {
  const char* name;  // the holder's program name
  std::string extra;  // what the hint adds for this holder; "" for nothing
};

// Lets gtest print the holder's name for this parameter in failure messages instead of its raw
// bytes.
std::ostream& operator<<(std::ostream& os, const HolderCase& c) { return os << c.name; }

class CliPlainHolder : public ::testing::TestWithParam<HolderCase> {};

// Refused, and named: not "opens now ... Try again", which sends the user
// back into the same refusal.
TEST_P(CliPlainHolder, RefusesThePortAndNamesTheHolder) {
  const HolderCase& c = GetParam();
  sim::DeviceSimulator sim(Vortexa());
  // The holder opens the simulator's pseudo-terminal under `c.name`. The assertion below stops the
  // test if that open failed, since deza's result would then say nothing about a held port.
  const test::PortHolder holder(sim.SlavePath(), c.name, test::PortHolder::How::Plainly);
  ASSERT_TRUE(holder.Holding());
  const DezaResult r = Identify(sim.SlavePath());
  // Exit code 4 is the same code the missing-port and non-tty cases below expect.
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find("deza: " + sim.SlavePath() + " is in use by " + c.name + " (pid " +
                       std::to_string(holder.Pid()) + ")" + c.extra),
            std::string::npos)
      << r.err;
  // A count of zero for d5 means deza sent no keep-alive byte through the held port.
  EXPECT_EQ(sim.CommandCount(0xd5), 0) << "the keep-alive went out on a port another program holds";
}

INSTANTIATE_TEST_SUITE_P(
    Holders, CliPlainHolder,
    ::testing::Values(HolderCase{"serialterm",
                                 ".\n   Fix: Close serialterm (a serial terminal, a 3D-printer host or an IDE's serial "
                                 "monitor holds ports like this), then try again."},
                      HolderCase{"ModemManager",
                                 ", which probes new serial ports for modems; its probing bytes reach the device.\n"
                                 "   Fix: Keep ModemManager off the bridge: install this program's udev rule, which "
                                 "sets ENV{ID_MM_DEVICE_IGNORE}=\"1\" on the bridge, then plug the bridge in again. "
                                 "Until then, stop ModemManager with the command below.\n"
                                 "   Run: sudo systemctl stop ModemManager"}));

// `port` is the path handed to identify. `hint` must appear in standard error; its trailing
// newline also requires the sentence to end the line.
struct DeviceCase {
  const char* what;
  std::string port;
  std::string hint;
};

std::ostream& operator<<(std::ostream& os, const DeviceCase& c) { return os << c.what; }

class CliOpenFailure : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(CliOpenFailure, SaysWhyThePortWouldNotOpen) {
  const DeviceCase& c = GetParam();
  // No simulator is attached. One port does not exist, and /dev/null opens but has no line
  // settings.
  const DezaResult r = Identify(c.port);
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, CliOpenFailure,
    ::testing::Values(
        DeviceCase{"absent", "/dev/ttyUSB-not-plugged-in", "deza: /dev/ttyUSB-not-plugged-in does not exist.\n"},
        DeviceCase{"not_a_tty", "/dev/null",
                   "deza: /dev/null opens, but it is not a serial port (it has no line settings).\n"}));

// Each recorded cause, worded as the check's findings: the advice the user
// acts on, from the record alone.
TEST(OpenFailureWording, EachCauseHasItsOwnAdvice) {
  // Sets only the kind and the path. The other fields keep their defaults, so a case shows the
  // wording when they are absent: deniedNoGroup expects the group 'dialout' where no group was
  // recorded.
  const auto failure = [](EOpenFailure kind) {
    SOpenFailure f;
    f.kind = kind;
    f.devicePath = "/dev/ttyUSB-deza-none";
    return f;
  };
  SOpenFailure denied = failure(EOpenFailure::NoPermission);
  denied.group = "uucp";
  SOpenFailure deniedNoGroup = failure(EOpenFailure::NoPermission);
  SOpenFailure heldBy = failure(EOpenFailure::Held);
  heldBy.holders = {{1234, "minicom"}, {99, "ModemManager"}};
  SOpenFailure heldUnseen = failure(EOpenFailure::Held);
  SOpenFailure other = failure(EOpenFailure::SystemError);
  // EIO is errno 5, so the strerror text and the number both appear in the expected "Input/output
  // error (error 5)."
  other.systemError = EIO;
  struct Case {
    const char* what;
    SOpenFailure failure;
    std::vector<std::string> says;
  };
  // Each case lists fragments rather than whole messages. The held-by case checks ModemManager's
  // advice and minicom's separately, each with its own pid.
  const Case cases[] = {
      {"not there", failure(EOpenFailure::NotThere), {"/dev/ttyUSB-deza-none does not exist.", "deza ports"}},
      {"permission", denied,
       {"Permission denied on /dev/ttyUSB-deza-none: it belongs to the group 'uucp', and the user '",
        "sudo usermod -aG uucp $USER", "packaging/70-velbrook-deza.rules"}},
      {"permission, group unknown", deniedNoGroup, {"it belongs to the group 'dialout'"}},
      {"held by named programs", heldBy,
       {"/dev/ttyUSB-deza-none is in use by ModemManager (pid 99), which probes new serial ports",
        "sudo systemctl stop ModemManager", "/dev/ttyUSB-deza-none is in use by minicom (pid 1234).",
        "Close minicom"}},
      {"held, holder unseen", heldUnseen,
       {"/dev/ttyUSB-deza-none is in use by another program, which is not visible from here.",
        "sudo fuser -v /dev/ttyUSB-deza-none"}},
      {"not a serial port", failure(EOpenFailure::NotSerialPort),
       {"/dev/ttyUSB-deza-none opens, but it is not a serial port (it has no line settings)."}},
      {"settings refused", failure(EOpenFailure::SettingsRefused),
       {"/dev/ttyUSB-deza-none opened, but refused the line settings 19200 8N1."}},
      {"other error", other, {"Cannot open /dev/ttyUSB-deza-none: Input/output error (error 5)."}},
  };
  // Joins every finding's seen, fix and command text with newlines into one string. Each fragment
  // may then match in any finding and in any order.
  for (const Case& c : cases) {
    std::string text;
    for (const SFinding& f : FindingsForOpenFailure(c.failure)) text += f.seen + "\n" + f.fix + "\n" + f.command + "\n";
    for (const std::string& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << c.what << ": " << text;
  }
}

}  // namespace
}  // namespace deza
