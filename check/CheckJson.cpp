/*
 * Turns a check report into an ordered JSON object, keeping each finding's five fields and the
 * findings' own order, so every consumer of the document sees the same sequence.
 */
#include "check/CheckJson.h"

namespace deza {

nlohmann::ordered_json CheckReportJson(const SCheckReport& report) {
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const SFinding& finding : report.findings) {
    findings.push_back({{"id", finding.id},
                        {"seen", finding.seen},
                        {"fix", finding.fix},
                        {"command", finding.command},
                        {"bridge", finding.bridge}});
  }
  return {{"ok", report.ok}, {"findings", findings}};
}

}  // namespace deza
