/*
 * Builds the deza command line with CLI11: global options, plus one subcommand per command whose
 * options are bound to fields of a single Parsed struct. A subcommand's callback does not run the
 * command; it stores a closure in Parsed::command, so nothing runs unless the whole line parses.
 * RunCli then passes that closure to Execute. Execute turns the command's result or exception into
 * the process exit code and prints a failure's text at most once.
 */
#include "cli/CliApp.h"

#include <cstdio>
#include <functional>

#include <CLI/CLI.hpp>

#include "cli/Commands.h"
#include "cli/Platform.h"
#include "link/KeepAlive.h"
#include "link/Text.h"
#include "productdb/ProductDb.h"

namespace deza::cli {

namespace {

// All parsed values live here, and the callbacks capture it by reference, so it must outlive both
// the parse and the run of command; RunCli keeps it on its stack for both.
struct Parsed {
  GlobalOptions global;
  bool portsJson = false;
  DeviceOptions identify;
  FlashOptions flash;
  CheckOptions check;
  DbOptions db;
  DoctorOptions doctor;
  HistoryOptions history;
  ReportOptions report;
  // Set by whichever subcommand callback fires, and empty until then.
  std::function<ExitCode()> command;
};

void AddGlobalOptions(CLI::App& app, GlobalOptions& global) {
  app.add_option("--db", global.dbPath, "product database (default: " + ToUtf8(kProductDbFileName) + " beside deza)")
      ->type_name("PATH");
  app.add_option("--firmware-dir", global.firmwareDir, "firmware folder (default: Firmware/ beside deza)")
      ->type_name("DIR");
  app.add_flag("--verbose", global.verbose, "trace every byte on the wire to standard error");
  app.add_option("--trace", global.traceFile, "trace every byte on the wire into FILE")->type_name("FILE");
  app.add_flag("--quiet", global.quiet, "no progress or status lines; the system's messages still show");
}

void AddDeviceOptions(CLI::App& command, DeviceOptions& options) {
  // Required and limited to esc or card for identify and flash; doctor declares its own optional
  // copy of this option.
  command.add_option("--device", options.device, "the attached device")
      ->required()
      ->check(CLI::IsMember({"esc", "card"}));
  command.add_flag("--fix-mode", options.fixMode,
                   "ESC in Fix Mode (keep-alive " + CommandByteName(kCmdFixKeepAlive) + ")");
  command.add_option("--port", options.port, "open this device path instead of finding the bridge")
      ->type_name("PATH");
  // CLI::PositiveNumber refuses zero and negative values at parse time.
  command.add_option("--timeout", options.timeoutSeconds, "seconds to wait for the device (default 10)")
      ->type_name("SECONDS")
      ->check(CLI::PositiveNumber);
  command.add_flag("--json", options.json, "machine-readable output on standard output");
}

void AddPorts(CLI::App& app, Parsed& p) {
  CLI::App* ports = app.add_subcommand("ports", "list the serial ports and tell which is a bridge");
  ports->add_flag("--json", p.portsJson, "JSON array on standard output");
  // The outer lambda runs once ports has been parsed; the inner one is stored and later runs the
  // command with the parsed values.
  ports->callback([&p] { p.command = [&p] { return RunPorts(p.global, p.portsJson); }; });
}

void AddIdentify(CLI::App& app, Parsed& p) {
  CLI::App* identify = app.add_subcommand("identify", "connect, identify the device and name its firmware");
  AddDeviceOptions(*identify, p.identify);
  identify->callback([&p] { p.command = [&p] { return RunIdentify(p.global, p.identify); }; });
}

void AddFlash(CLI::App& app, Parsed& p) {
  CLI::App* flash = app.add_subcommand("flash", "identify the device and write a firmware into it");
  AddDeviceOptions(*flash, p.flash.device);
  flash->add_flag("--yes", p.flash.yes, "update even when the device's two model names differ");
  flash->add_option("FIRMWARE", p.flash.firmware, "a FileName of the model's firmware list, or a file path")
      ->required();
  flash->callback([&p] { p.command = [&p] { return RunFlash(p.global, p.flash); }; });
}

void AddCheck(CLI::App& app, Parsed& p) {
  CLI::App* check = app.add_subcommand("check", "validate a firmware file offline");
  check->add_option("FILE", p.check.file, "the firmware file")->required();
  check->add_option("--as", p.check.as, "the file's format (default: from its extension)")
      ->check(CLI::IsMember({"xup", "mmc", "mmc-blocks"}));
  check->add_flag("--json", p.check.json, "JSON object on standard output");
  check->callback([&p] { p.command = [&p] { return RunCheck(p.global, p.check); }; });
}

void AddDoctor(CLI::App& app, Parsed& p) {
  CLI::App* doctor = app.add_subcommand("doctor", "check the connection and name why the device does not answer");
  doctor->add_option("--device", p.doctor.device, "the attached device (without it nothing is sent)")
      ->check(CLI::IsMember({"esc", "card"}));
  doctor->add_flag("--fix-mode", p.doctor.fixMode,
                   "ESC in Fix Mode (keep-alive " + CommandByteName(kCmdFixKeepAlive) + ")");
  doctor->add_option("--port", p.doctor.port, "check this device path instead of finding the bridges")
      ->type_name("PATH");
  doctor->add_flag("--json", p.doctor.json, "one JSON document on standard output");
  doctor->callback([&p] { p.command = [&p] { return RunDoctor(p.global, p.doctor); }; });
}

void AddDb(CLI::App& app, Parsed& p) {
  CLI::App* db = app.add_subcommand("db", "show the product database");
  // Exactly one of version, models or firmware must follow db.
  db->require_subcommand(1);
  // --json is registered both on db and on each of its subcommands, all writing p.db.json, so it
  // is accepted before or after the subcommand's name.
  db->add_flag("--json", p.db.json, "JSON on standard output");
  for (const char* what : {"version", "models", "firmware"}) {
    CLI::App* sub = db->add_subcommand(what, std::string("the database's ") + what);
    sub->add_flag("--json", p.db.json, "JSON on standard output");
    if (std::string(what) == "firmware") {
      sub->add_option("--model", p.db.model, "only this model's firmware (disabled rows included)")
          ->type_name("NAME");
    }
    // what points to a string literal, so the pointer captured by value stays valid when the
    // callback runs; it also tells RunDb which listing to print.
    sub->callback([&p, what] {
      p.db.what = what;
      p.command = [&p] { return RunDb(p.global, p.db); };
    });
  }
}

void AddHistory(CLI::App& app, Parsed& p) {
  CLI::App* history = app.add_subcommand("history", "list the update runs, newest first");
  history->add_flag("--json", p.history.json, "JSON array on standard output");
  history->add_option("--limit", p.history.limit, "only the newest N runs")->type_name("N")->check(CLI::PositiveNumber);
  history->add_flag("--failed", p.history.failed, "only the runs that did not complete");
  history->callback([&p] { p.command = [&p] { return RunHistory(p.global, p.history); }; });
}

void AddReport(CLI::App& app, Parsed& p) {
  CLI::App* report = app.add_subcommand("report", "write a bug-report zip and print its path");
  report->add_option("--out", p.report.out, "the zip to write (default: deza-report-<date>.zip here)")
      ->type_name("FILE");
  report->callback([&p] { p.command = [&p] { return RunReport(p.global, p.report); }; });
}

// Runs the stored command and maps its result, or the exception it throws, to an exit code.
int Execute(const std::function<ExitCode()>& command) {
  try {
    return ToInt(command());
  } catch (const CliFailure& failure) {
    // A failure already shown on the console, or one with empty text, is not printed again; its
    // own exit code is kept either way.
    if (!failure.shown() && *failure.what() != '\0') std::fprintf(stderr, "deza: %s\n", failure.what());
    return ToInt(failure.code());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "deza: %s\n", error.what());
    // Any other exception counts as a failed update for the exit code, and its text goes to
    // standard error.
    return ToInt(ExitCode::UpdateFailed);
  }
}

}  // namespace

int RunCli(int argc, char** argv) {
  // These are the arguments converted to UTF-8. utf8Argv points into these strings, so args must
  // outlive the parse and none of its strings may be resized in the meantime.
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (std::string& arg : args) utf8Argv.push_back(arg.data());
  // A terminating null like argv's own; the argc passed below is args.size(), so the null is not
  // counted.
  utf8Argv.push_back(nullptr);
  CLI::App app{"Firmware updater for ESCs and Program Cards (Velbrook Vevaro ORSAN USB Deza)", "deza"};
  app.set_version_flag("--version", std::string("deza ") + DEZA_VERSION);
  // The same options on every platform: on Windows CLI11 would also take
  // "/name" for --name, and so misread a path such as /tmp/fw.mmc.
  app.allow_windows_style_options(false);
  // Global options are accepted after the command too.
  app.fallthrough();
  // Exactly one command must be given, so parsed.command is set whenever parse returns without
  // throwing; db in turn requires one of its subcommands, which set it.
  app.require_subcommand(1);
  Parsed parsed;
  AddGlobalOptions(app, parsed.global);
  AddPorts(app, parsed);
  AddIdentify(app, parsed);
  AddFlash(app, parsed);
  AddCheck(app, parsed);
  AddDoctor(app, parsed);
  AddDb(app, parsed);
  AddHistory(app, parsed);
  AddReport(app, parsed);
  try {
    app.parse(static_cast<int>(args.size()), utf8Argv.data());
  } catch (const CLI::ParseError& error) {
    // --help and --version end here too, with exit code 0.
    return app.exit(error) == 0 ? 0 : ToInt(ExitCode::Usage);
  }
  // Reached only after a successful parse, so the command runs with every option already in place.
  return Execute(parsed.command);
}

}  // namespace deza::cli
