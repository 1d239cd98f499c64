// The bug-report bundle: a zip of what the developers need after something
// went wrong, naming the user no further than the paths of their own files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/UpdateHistory.h"
#include "link/DezaTypes.h"

namespace deza {

// Rows and traces the bundle carries.
inline constexpr std::size_t kReportRows = 20;
inline constexpr std::size_t kReportTraces = 3;

struct SBugReportInput {
  std::u16string databaseVersion;
  // The serial ports as the system lists them now.
  std::vector<SSerInfo> ports;
  // The connection check's findings as JSON text; without them the port
  // list stands in their place.
  std::optional<std::string> checkFindings;
  // The history folder: its rows and the traces of runs that did not complete.
  std::filesystem::path historyDir;
};

// Writes the bundle to `zip`; an empty text on success, else why it could
// not be written. Members: about.txt (program, database and system
// versions), ports.json, connection-check.json (when findings were given),
// history.json (the newest kReportRows runs) and traces/ (the traces of the
// newest kReportTraces runs that did not complete).
std::u16string WriteBugReport(const std::filesystem::path& zip, const SBugReportInput& input);

// "deza-report-2026-12-13-031000.zip": the default name, with the local date and time.
std::string BugReportFileName();

}  // namespace deza
