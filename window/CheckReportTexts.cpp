/*
 * Turns a connection-check report into the dialog's texts: a headline chosen by whether the device
 * answered and whether there are findings, a numbered list of findings grouped under bridge
 * headings, and the copy text that joins the two. CheckCopyText is built from the other two, so
 * their wording and line breaks carry over to the clipboard unchanged.
 */
#include "window/CheckReportTexts.h"

#include "link/Text.h"

namespace deza {

namespace {

// The findings are UTF-8.
std::u16string U(const std::string& text) { return FromUtf8(text); }

constexpr char16_t kFirstMark[] = u"Do this first: ";

}  // namespace

// ---- Connection check -------------------------------------------------------

std::u16string CheckHeadline(const SCheckReport& report) {
  if (report.ok) return u"The device answered: the connection works.";
  if (report.findings.empty()) return u"The device did not answer, and no cause could be named.";
  return u"The device did not answer. Start with the first finding below.";
}

std::u16string CheckFindingsText(const SCheckReport& report) {
  std::u16string text;
  std::u16string bridge;
  int number = 0;
  for (const SFinding& finding : report.findings) {
    // Several bridges: one block of findings under each bridge's name.
    const std::u16string findingBridge = U(finding.bridge);
    // A heading is written only when a finding names a bridge other than the last one named; a
    // finding without a bridge stays under the previous heading, if any, and is set off by a blank
    // line like every later finding.
    if (!findingBridge.empty() && findingBridge != bridge) {
      if (!text.empty()) text += u'\n';
      text += u"Bridge " + findingBridge + u":\n";
      bridge = findingBridge;
    } else if (!text.empty()) {
      text += u'\n';
    }
    ++number;
    text += FromUtf8(std::to_string(number)) + u". ";
    if (number == 1 && !report.ok) text += kFirstMark;
    text += U(finding.seen) + u'\n';
    text += u"   Fix: " + U(finding.fix) + u'\n';
    if (!U(finding.command).empty()) text += u"   Command: " + U(finding.command) + u'\n';
  }
  return text;
}

std::u16string CheckCopyText(const SCheckReport& report) {
  const std::u16string findings = CheckFindingsText(report);
  std::u16string text = CheckHeadline(report) + u'\n';
  // With no findings, the copy is the headline and its newline alone.
  if (!findings.empty()) text += u'\n' + findings;
  return text;
}

}  // namespace deza
