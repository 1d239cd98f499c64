// The commands over the update history: history and report.
#include <filesystem>

#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "history/BugReport.h"
#include "history/HistoryJson.h"
#include "history/UpdateHistory.h"
#include "link/AppPaths.h"
#include "link/BridgeDiscovery.h"
#include "link/Text.h"
#include "productdb/ProductDbFile.h"

namespace deza::cli {

namespace {

// Falls back to `instead` only when the field is empty; any other text is converted to UTF-8.
std::string Or(const std::u16string& text, const char* instead) {
  return text.empty() ? std::string(instead) : ToUtf8(text);
}

// "2026-12-13T03:10:00Z  esc  completed  EscFw12.mmc  4096/4096 bytes", then
// what was on the device before and after, and the text shown.
std::string RunText(const SHistoryRow& row) {
  std::string text = Or(row.started, "?") + "  " + Or(row.device, "?") + (row.fix_mode ? " (fix mode)" : "") +
                     "  " + ToUtf8(row.outcome) + "  " + Or(row.firmware_file, "(no file)");
  // Byte counts are shown only when a total was recorded; a run with a zero total shows neither
  // number.
  if (row.bytes_total > 0) {
    text += "  " + std::to_string(row.bytes_sent) + "/" + std::to_string(row.bytes_total) + " bytes";
  }
  text += "\n    before: " + Or(row.firmware_before, "-") + "  after: " + Or(row.firmware_after, "-");
  if (!row.message.empty()) text += "\n    " + ToUtf8(row.message);
  return text;
}

// Names the database version for the report, read from the --db path when one is given, else from
// the default path beside the executable.
std::u16string DatabaseVersion(const GlobalOptions& global) {
  ProductDb db;
  const std::u16string path = global.dbPath.empty() ? ProductDbPath(ExecutableDir()) : FromUtf8(global.dbPath);
  // A report is most needed when the installation is broken: a database
  // that does not open is named, not fatal.
  if (db.OpenProductDb(path) != DbOpenResult::Ok) return u"(the product database did not open)";
  SDbVersion version;
  db.ReadDbVersion(version);
  return version.m_strDbVersion;
}

}  // namespace

ExitCode RunHistory(const GlobalOptions& global, const HistoryOptions& options) {
  Console console(options.json, global.quiet);
  const std::filesystem::path folder = HistoryFolder();
  // Without a data folder there is no history to read, so the command fails with UpdateFailed
  // instead of printing an empty list.
  if (folder.empty()) throw CliFailure(ExitCode::UpdateFailed, "no data folder: neither XDG_DATA_HOME nor HOME is set");
  CUpdateHistory history(folder);
  const std::vector<SHistoryRow> rows = history.Recent(options.limit, options.failed);
  // Recent still returns rows when it fails, so the fault is checked after the call and turns into
  // a failure of the command.
  if (!history.Fault().empty()) {
    throw CliFailure(ExitCode::UpdateFailed, "the update history could not be read: " + ToUtf8(history.Fault()));
  }
  // With --json all rows go out as one result, and the informational line for an empty history
  // below is never printed.
  if (options.json) {
    console.Result(HistoryRowsJson(rows));
    return ExitCode::Ok;
  }
  for (const SHistoryRow& row : rows) console.Result(RunText(row));
  // An empty history prints no result line, only this informational one.
  if (rows.empty()) console.Info("No update runs recorded.");
  return ExitCode::Ok;
}

ExitCode RunReport(const GlobalOptions& global, const ReportOptions& options) {
  // Report has no --json option, so its console is always in text mode.
  Console console(false, global.quiet);
  SBugReportInput input;
  input.databaseVersion = DatabaseVersion(global);
  // The port list is gathered now, so the report shows the ports present at the moment it is
  // written.
  ListSerialPorts(input.ports);
  input.historyDir = HistoryFolder();
  const std::filesystem::path zip =
      std::filesystem::absolute(options.out.empty() ? Utf8Path(BugReportFileName()) : Utf8Path(options.out));
  const std::u16string error = WriteBugReport(zip, input);
  if (!error.empty()) throw CliFailure(ExitCode::UpdateFailed, "the bug report could not be written: " + ToUtf8(error));
  console.Result(PathText(zip));
  return ExitCode::Ok;
}

}  // namespace deza::cli
