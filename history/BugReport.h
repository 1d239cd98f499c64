// The bug-report bundle: a zip of what the developers need after something
// went wrong, naming the user no further than the paths of their own files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/UpdateHistory.h"

namespace deza {

struct SBugReportInput {
  std::u16string programVersion;
  std::u16string databaseVersion;
  // `deza ports` as it would print, one port a line.
  std::string portList;
  // The connection check's findings as JSON text; without them the bundle
  // holds the port list in their place.
  std::optional<std::string> checkFindings;
  // The history folder: its rows and the traces of runs that did not complete.
  std::filesystem::path historyDir;
};

// Writes the bundle to `zip`; an empty text on success, else why it could
// not be written.
std::u16string WriteBugReport(const std::filesystem::path& zip, const SBugReportInput& input);

// "deza-report-2026-12-13-031000.zip": the default name, with the local date and time.
std::string BugReportFileName();

}  // namespace deza
