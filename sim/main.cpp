// deza-sim: an ESC or a Program Card on a pseudo-terminal, for trying the
// updater by hand. Prints the port to open, serves until SIGINT or SIGTERM.
#include <CLI/CLI.hpp>

#include <csignal>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "sim/DeviceSimulator.h"
#include "sim/FakeBridge.h"

namespace {

using deza::sim::DeviceSimulator;
using deza::sim::SimConfig;
using deza::sim::SimDevice;
using Version = std::array<std::uint8_t, 8>;

// Accepts exactly 16 characters and reads them as eight two-digit hex bytes in order, so
// "0102030405060708" becomes {1, 2, 3, 4, 5, 6, 7, 8}.
std::optional<Version> ParseVersion(const std::string& text) {
  if (text.size() != 16) return std::nullopt;
  Version v{};
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::size_t used = 0;
    try {
      // std::stoul throws when a pair has no hex digit at its start, for example "zz"; the catch
      // turns that into no value.
      v[i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), &used, 16));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // A pair such as "1z" parses only its "1" and reports one character used, so the string is
    // refused.
    if (used != 2) return std::nullopt;
  }
  return v;
}

// CLI11 validators return an empty string for a valid value and the error text otherwise.
std::string CheckVersion(const std::string& text) {
  return ParseVersion(text) ? std::string() : "expected 16 hexadecimal digits (8 bytes)";
}

// Each subcommand fills its own instance. An empty versionAfter means the simulator is given no
// version for after an update.
struct Options {
  std::vector<std::string> command;  // run behind a fake CP210x, then exit
  std::string version = "0000000000000000";
  std::string versionAfter;
  int updateType = 1;
  int eraseMs = 0;
  bool pace = false;
};

// Both subcommands register these options. The positional "command" collects the arguments that
// follow "--".
void AddCommon(CLI::App& cmd, Options& o) {
  cmd.add_option("--version", o.version, "version reply, 16 hex digits")->check(CheckVersion);
  cmd.add_option("--version-after", o.versionAfter, "version reply after a completed update")->check(CheckVersion);
  cmd.add_flag("--pace", o.pace, "send at the line's 1920 bytes/s");
  cmd.add_option("command", o.command,
                 "after --: a command to run with the device behind a fake CP210x bridge "
                 "(/dev/ttyUSB0 through umockdev) instead of a plain pseudo-terminal");
}

// Every version string has passed CheckVersion while parsing, and the default is 16 hex digits, so
// dereferencing ParseVersion's result here finds a value.
SimConfig MakeConfig(SimDevice device, const Options& o) {
  SimConfig cfg;
  cfg.device = device;
  cfg.version = *ParseVersion(o.version);
  // Without --version-after, the after-update fields keep whatever SimConfig starts with.
  if (!o.versionAfter.empty()) {
    cfg.hasVersionAfterUpdate = true;
    cfg.versionAfterUpdate = *ParseVersion(o.versionAfter);
  }
  // The card subcommand never registers --update-type or --erase-ms, so it always passes the
  // Options defaults of 1 and 0.
  cfg.escUpdateType = o.updateType;
  cfg.eraseTimeMs = o.eraseMs;
  cfg.paceLineRate = o.pace;
  return cfg;
}

// Waits for SIGINT or SIGTERM, reporting each completed update meanwhile.
void Serve(const DeviceSimulator& sim, const sigset_t& signals) {
  // sigtimedwait returns -1 on each 200 ms timeout and the signal number once SIGINT or SIGTERM is
  // pending, which ends the loop. reported counts the updates already printed. If two updates
  // complete within one tick, two lines are printed, both with the sizes current at printing time.
  int reported = 0;
  const timespec tick{0, 200'000'000};
  while (::sigtimedwait(&signals, nullptr, &tick) < 0) {
    for (int done = sim.UpdatesCompleted(); reported < done; ++reported) {
      std::cerr << "deza-sim: update completed: " << sim.AcknowledgedRecords().size() << " records, "
                << sim.FlashImage().size() << " bytes\n";
    }
  }
}

// umockdev's preload library must be in this process before the fake bridge
// exists; the command started afterwards inherits it and the fake sysfs.
void EnsureUmockdev(char** argv) {
  // On the first run the process replaces itself with the same binary and arguments, now with the
  // preload library in LD_PRELOAD. The restarted process passes this check and returns. execv
  // returns only when it fails.
  if (deza::sim::UnderUmockdev()) return;
  ::setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
  ::execv("/proc/self/exe", argv);
  std::perror("deza-sim: cannot restart under umockdev");
  std::exit(1);
}

// The char pointers point into command's strings, which stay alive until execvp has replaced the
// child.
int RunCommand(const std::vector<std::string>& command) {
  std::vector<char*> args;
  for (const auto& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    // The child inherits main's blocked SIGINT and SIGTERM through fork and exec. Clearing the
    // mask lets the command be stopped by them.
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execvp(args[0], args.data());
    std::perror(args[0]);
    // Exit status 127, the shell's code for a command that could not run. _Exit skips the parent's
    // atexit handlers and stream flushing in the child.
    std::_Exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal maps to 128 plus the signal number, so SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Plays an ESC or a Program Card on a pseudo-terminal"};
  app.require_subcommand(1);
  Options esc, card;
  auto* escCmd = app.add_subcommand("esc", "an ESC");
  AddCommon(*escCmd, esc);
  escCmd->add_option("--update-type", esc.updateType, "1: records, 2: 24-byte blocks")->check(CLI::IsMember({1, 2}));
  escCmd->add_option("--erase-ms", esc.eraseMs, "time to answer 0x31")->check(CLI::NonNegativeNumber);
  auto* cardCmd = app.add_subcommand("card", "a Program Card");
  AddCommon(*cardCmd, card);
  CLI11_PARSE(app, argc, argv);

  // Blocked before the serving thread starts, so only sigtimedwait takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // parsed() tells which of the two required subcommands was given, which selects its Options.
  const bool isEsc = escCmd->parsed();
  const Options& options = isEsc ? esc : card;
  try {
    if (!options.command.empty()) {
      EnsureUmockdev(argv);
      // The header's defaults: a CP2102 (10c4:ea60) on ttyUSB0. The simulator below serves the
      // bridge's master end.
      deza::sim::FakeBridge bridge;
      DeviceSimulator sim(MakeConfig(isEsc ? SimDevice::Esc : SimDevice::ProgramCard, options),
                          bridge.MasterFd());
      // The command's status becomes deza-sim's exit status. sim is destroyed before bridge as the
      // block ends, and SIGINT/SIGTERM stay blocked here while the child runs.
      return RunCommand(options.command);
    }
    DeviceSimulator sim(MakeConfig(isEsc ? SimDevice::Esc : SimDevice::ProgramCard, options));
    // The slave path goes to stdout so the user can open it. Errors go to stderr.
    std::cout << sim.SlavePath() << std::endl;
    Serve(sim, signals);
  } catch (const std::exception& e) {
    std::cerr << "deza-sim: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
