// The commands that do not talk to a device: ports, check, db.
#include "cli/Commands.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/CommandSupport.h"
#include "cli/Console.h"
#include "check/ConnectionCheck.h"
#include "cli/Findings.h"
#include "link/BridgeDiscovery.h"
#include "link/SerialBackend.h"
#include "link/Text.h"
#include "update/MmcBlockFile.h"
#include "update/MmcRecordFile.h"
#include "update/UpdateRules.h"
#include "update/XupFile.h"

namespace deza::cli {

using nlohmann::json;

namespace {

// An explicit --as wins. Otherwise the file name's extension picks xup for Program Card firmware
// or mmc for ESC firmware. mmc-blocks is never guessed, only chosen with --as, and an unknown
// extension is a usage error.
std::string FormatOf(const CheckOptions& options) {
  if (!options.as.empty()) return options.as;
  const std::u16string name = FromUtf8(PathText(Utf8Path(options.file).filename()));
  if (HasFileExtension(name, FirmwareExtension(ModeProgramCard))) return "xup";
  if (HasFileExtension(name, FirmwareExtension(ModeEsc))) return "mmc";
  throw CliFailure(ExitCode::Usage, "cannot tell the format of " + options.file +
                                        " from its name: give --as xup, mmc or mmc-blocks");
}

// xup is parsed in full into an image that is kept only for the check. mmc-blocks has its own
// check, and any other format, which is mmc, goes through the record file's check.
FirmwareCheck CheckAs(const std::string& format, const std::filesystem::path& path) {
  if (format == "xup") {
    XupImage image;
    return ReadXupFile(path, image);
  }
  if (format == "mmc-blocks") return CheckMmcBlockFile(path);
  return SizeMmcRecordFile(path);
}

// Fields that do not apply are null rather than absent: fault and message when the check is ok,
// line when it is 0, and offset when it equals kNoOffset.
json CheckJson(const CheckOptions& options, const std::string& format, const FirmwareCheck& check) {
  return {{"file", options.file},
          {"format", format},
          {"ok", check.ok},
          {"size", check.size},
          {"records", check.records},
          {"fault", check.ok ? json(nullptr) : json(check.fault)},
          {"line", check.line == 0 ? json(nullptr) : json(check.line)},
          {"offset", check.offset == kNoOffset ? json(nullptr) : json(check.offset)},
          {"message", check.ok ? json(nullptr) : json(ToUtf8(check.message))}};
}

// Gives one line per file, such as "fw.mmc: ok (mmc), 4096 bytes, 32 records", or the fault
// followed by a line and offset when they are known; mmc-blocks counts blocks instead of records.
std::string CheckText(const CheckOptions& options, const std::string& format, const FirmwareCheck& check) {
  const std::string unit = format == "mmc-blocks" ? " blocks" : " records";
  if (check.ok) {
    return options.file + ": ok (" + format + "), " + std::to_string(check.size) + " bytes, " +
           std::to_string(check.records) + unit;
  }
  std::string text = options.file + ": refused (" + format + "): " + check.fault;
  if (check.line != 0) text += ", line " + std::to_string(check.line);
  if (check.offset != kNoOffset) text += ", offset " + std::to_string(check.offset);
  return text;
}

}  // namespace

// Lists every serial port and marks the bridges. JSON mode gathers the ports into one array
// emitted as a single event, while text mode prints two lines per port.
ExitCode RunPorts(const GlobalOptions& global, bool json) {
  Console console(json, global.quiet);
  std::vector<SSerInfo> ports;
  ListSerialPorts(ports);
  nlohmann::json list = nlohmann::json::array();
  for (const SSerInfo& port : ports) {
    const std::string name = ToUtf8(CutPortName(port.strFriendlyName));
    const bool bridge = IsBridgePort(port);
    if (json) {
      list.push_back({{"device_path", ToUtf8(port.strDevicePath)},
                      {"friendly_name", ToUtf8(port.strFriendlyName)},
                      {"port", name},
                      {"bridge", bridge}});
    } else {
      console.Result(PlatformDevicePath(CutPortName(port.strFriendlyName)) + (bridge ? "  bridge  " : "  ") +
                     ToUtf8(port.strFriendlyName) + "\n    " + ToUtf8(port.strDevicePath));
    }
  }
  if (json) console.Event(list);
  if (!json && ports.empty()) console.Info("No serial ports found.");
  // In both modes, bridges seen on the USB bus without a COM port are reported after the listing,
  // since they explain a port that is absent from it.
  if (const std::vector<SFinding> bridges = FindingsForBridgesWithoutPort(); !bridges.empty()) {
    console.Info(FailureText(bridges));
  }
  // Listing ports succeeds even when none are found.
  return ExitCode::Ok;
}

ExitCode RunCheck(const GlobalOptions& global, const CheckOptions& options) {
  Console console(options.json, global.quiet);
  const std::string format = FormatOf(options);
  std::error_code ec;
  const std::filesystem::path path = Utf8Path(options.file);
  // is_regular_file with an error_code returns false instead of throwing, so a missing or
  // unreadable path becomes a refusal with the no-file text.
  const FirmwareCheck check = std::filesystem::is_regular_file(path, ec)
                                  ? CheckAs(format, path)
                                  : FirmwareCheck::Refuse(kTextNoFirmwareFile, "no such file");
  // The reason goes to the console's message channel before the result, in both text and JSON
  // mode.
  if (!check.ok) console.Message(ToUtf8(check.message));
  if (options.json) {
    console.Event(CheckJson(options, format, check));
  } else {
    console.Result(CheckText(options, format, check));
  }
  // A refused file gives the FileRefused exit code, so scripts can tell it apart from usage
  // errors.
  return check.ok ? ExitCode::Ok : ExitCode::FileRefused;
}

namespace {

// std::to_string promotes each byte to an integer, so a version reads as four decimal numbers, for
// example 1.2.0.15.
std::string VersionText(const std::uint8_t v[4]) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

void ListDbVersion(ProductDb& db, Console& console) {
  SDbVersion version;
  db.ReadDbVersion(version);
  if (console.json()) {
    console.Event({{"version", ToUtf8(version.m_strDbVersion)},
                   {"columns", {version.m_nDbVerCol1, version.m_nDbVerCol2, version.m_nDbVerCol3,
                                ToUtf8(version.m_strDbVerCol4)}}});
  } else {
    console.Result(ToUtf8(version.m_strDbVersion));
  }
}

void ListDbModels(ProductDb& db, Console& console) {
  json list = json::array();
  for (const SModelRow& row : db.ListModels()) {
    // Device type 1 is an ESC, and every other value is reported as a Program Card.
    const std::string device = row.deviceType == 1 ? "esc" : "card";
    if (console.json()) {
      list.push_back({{"model", ToUtf8(row.model)}, {"device", device},
                      {"enabled", row.enableFlag != 0}, {"update_type", ToUtf8(row.updateType)}});
    } else {
      std::string line = ToUtf8(row.model) + "\t" + (row.deviceType == 1 ? "ESC" : "Program Card");
      // Text mode shows the update type only for ESCs, while JSON carries it for every row.
      if (row.deviceType == 1) line += "\tupdate type '" + ToUtf8(row.updateType) + "'";
      if (row.enableFlag == 0) line += "\t(disabled)";
      console.Result(line);
    }
  }
  if (console.json()) console.Event(list);
}

void ListDbFirmware(ProductDb& db, Console& console, const std::string& model) {
  json list = json::array();
  for (const SFirmwareRow& row : db.ListFirmware(FromUtf8(model))) {
    if (console.json()) {
      list.push_back({{"file_name", ToUtf8(row.fileName)}, {"firmware_name", ToUtf8(row.firmwareName)},
                      {"model", ToUtf8(row.model)},
                      {"software_version", {row.swVer[0], row.swVer[1], row.swVer[2], row.swVer[3]}},
                      {"enabled", row.enableFlag != 0}});
    } else {
      console.Result(ToUtf8(row.fileName) + "\t" + ToUtf8(row.firmwareName) + "\t" + ToUtf8(row.model) +
                     "\t" + VersionText(row.swVer) + (row.enableFlag == 0 ? "\t(disabled)" : ""));
    }
  }
  if (console.json()) console.Event(list);
}

}  // namespace

// options.what was set by the db subcommand's callback; anything other than version or models
// lists firmware, with options.model passed on.
ExitCode RunDb(const GlobalOptions& global, const DbOptions& options) {
  Console console(options.json, global.quiet);
  ProductDb db;
  // Throws CliFailure(Database) when the file cannot be opened, so the listings below always run
  // on an open database.
  OpenDatabase(db, global, console);
  if (options.what == "version") {
    ListDbVersion(db, console);
  } else if (options.what == "models") {
    ListDbModels(db, console);
  } else {
    ListDbFirmware(db, console, options.model);
  }
  return ExitCode::Ok;
}

}  // namespace deza::cli
