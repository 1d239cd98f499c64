// deza-bench: the performance figures of the link, the monitor and the update
// protocols, one subcommand per figure. scripts/bench runs them all.
#include <CLI/CLI.hpp>

#include <iostream>

#include "bench/GrowthBench.h"
#include "bench/IdentBench.h"
#include "bench/IdleBench.h"
#include "bench/StartupBench.h"
#include "bench/TransferBench.h"

namespace {

using namespace deza::bench;

// IsMember in main already limits the names to these three. Duplicates are kept, so "esc esc"
// benches the same kind twice, and order follows the command line.
std::vector<UpdateKind> ParseKinds(const std::vector<std::string>& names) {
  std::vector<UpdateKind> kinds;
  for (const auto& n : names) {
    if (n == "esc") kinds.push_back(UpdateKind::EscRecords);
    if (n == "erase") kinds.push_back(UpdateKind::EscBlocks);
    if (n == "card") kinds.push_back(UpdateKind::ProgramCard);
  }
  return kinds;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Performance figures of the Deza updater"};
  // Exactly one subcommand is required, so exactly one of the parsed() branches below runs.
  app.require_subcommand(1);

  TransferOptions transfer;
  bool unpaced = false;
  // Default for --kinds: every update kind, in the order they are benched.
  std::vector<std::string> kinds = {"esc", "erase", "card"};
  auto* transferCmd = app.add_subcommand("transfer", "figures 1 and 2: full updates through the simulator");
  // Stored inverted into transfer.pace after parsing.
  transferCmd->add_flag("--unpaced", unpaced, "the simulator answers at once (figure 2)");
  transferCmd->add_option("--runs", transfer.runs, "runs per update")->check(CLI::PositiveNumber);
  transferCmd->add_option("--timer-slack-ns", transfer.timerSlackNs, "timer slack of the process's threads (0: default)");
  // This check applies to each given name, before ParseKinds sees the list.
  transferCmd->add_option("--kinds", kinds, "esc, erase, card")->check(CLI::IsMember({"esc", "erase", "card"}));

  IdentOptions ident;
  auto* identCmd = app.add_subcommand("ident", "figure 3: identification latency");
  identCmd->add_option("--runs", ident.runs)->check(CLI::PositiveNumber);

  IdleOptions idle;
  auto* idleCmd = app.add_subcommand("idle", "figure 4: CPU time of the idle monitor");
  // Required, because IdleOptions has no default scenario.
  idleCmd->add_option("--case", idle.scenario, "nobridge, fake (under umockdev), identified")
      ->check(CLI::IsMember({"nobridge", "fake", "identified"}))
      ->required();
  idleCmd->add_option("--seconds", idle.seconds)->check(CLI::PositiveNumber);
  idleCmd->add_option("--runs", idle.runs)->check(CLI::PositiveNumber);

  StartupOptions startup;
  auto* startupCmd = app.add_subcommand("startup", "figure 5: process start to the database open and lists filled");
  startupCmd->add_option("--runs", startup.runs)->check(CLI::PositiveNumber);
  startupCmd->add_option("--command", startup.command,
                         "a program that writes its ready time to $DEZA_BENCH_READY_FD (default: the probe)");

  GrowthOptions growth;
  auto* growthCmd = app.add_subcommand("growth", "figure 6: descriptors and memory over many operations");
  growthCmd->add_option("--case", growth.scenario, "enumerate, fake (under umockdev), keepalive")
      ->check(CLI::IsMember({"enumerate", "fake", "keepalive"}))
      ->required();
  growthCmd->add_option("--count", growth.count)->check(CLI::PositiveNumber);

  // Returns from main on a parse error or --help before any bench runs.
  CLI11_PARSE(app, argc, argv);
  // Flushes after every output operation, so the per-run lines appear as they are produced during
  // long runs.
  std::cout.setf(std::ios::unitbuf);

  // Stays false only if a bench reports failure.
  bool ok = false;
  try {
    if (transferCmd->parsed()) {
      transfer.pace = !unpaced;
      transfer.kinds = ParseKinds(kinds);
      ok = RunTransferBench(transfer, std::cout);
    } else if (identCmd->parsed()) {
      ok = RunIdentBench(ident, std::cout);
    } else if (idleCmd->parsed()) {
      ok = RunIdleBench(idle, std::cout);
    } else if (startupCmd->parsed()) {
      ok = RunStartupBench(startup, std::cout);
    } else if (growthCmd->parsed()) {
      ok = RunGrowthBench(growth, std::cout);
    }
  } catch (const std::exception& e) {
    std::cerr << "deza-bench: " << e.what() << '\n';
    return 2;
  }
  return ok ? 0 : 1;
}
