/*
 * Renders a connection check's findings three ways. FindingsText numbers each finding in a block
 * with what was seen, its fix and an optional command, and a failed check with several findings
 * ends with the first finding's fix. FailureText gives the shorter form used at the end of a
 * failed command. ReportJson builds the ordered JSON document. None of them keeps state.
 */
#include "cli/Findings.h"

namespace deza::cli {

std::string FindingsText(const SCheckReport& report) {
  std::string text;
  for (std::size_t i = 0; i < report.findings.size(); ++i) {
    const SFinding& finding = report.findings[i];
    if (!text.empty()) text += "\n";
    text += std::to_string(i + 1) + ". [" + finding.id + "]" + (finding.bridge.empty() ? "" : " " + finding.bridge) +
            "\n   Seen: " + finding.seen + "\n   Fix:  " + finding.fix + "\n";
    if (!finding.command.empty()) text += "   Run:  " + finding.command + "\n";
  }
  // The closing recap appears only for a failed check with two or more findings; with a single
  // finding, its block already says the same.
  if (!report.ok && report.findings.size() > 1) {
    text += "\nFirst: " + report.findings.front().fix;
    if (!report.findings.front().command.empty()) text += "\n   " + report.findings.front().command;
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string FailureText(const std::vector<SFinding>& findings) {
  std::string text;
  for (const SFinding& finding : findings) {
    if (!text.empty()) text += "\n";
    text += finding.seen + "\n   Fix: " + finding.fix;
    if (!finding.command.empty()) text += "\n   Run: " + finding.command;
  }
  return text;
}

nlohmann::ordered_json ReportJson(const SCheckReport& report) {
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

}  // namespace deza::cli
