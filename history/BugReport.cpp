#include "history/BugReport.h"

namespace deza {

std::u16string WriteBugReport(const std::filesystem::path& /*zip*/, const SBugReportInput& /*input*/) {
  return u"The bug report cannot be written yet.";
}

std::string BugReportFileName() { return "deza-report.zip"; }

}  // namespace deza
