/*
 * Turns stored update-history rows into display lines and builds the bug-report dialog's texts.
 * Each row maps field by field: the start time, device and outcome are reshaped for reading, while
 * both firmware fields pass through as stored.
 */
#include "window/HelpTexts.h"

#include <string>

#include "history/BugReport.h"
#include "link/Text.h"

namespace deza {

// ---- Update history ---------------------------------------------------------

const std::array<std::u16string_view, 5>& HistoryColumns() {
  static const std::array<std::u16string_view, 5> kColumns = {u"Time", u"Device", u"Firmware before",
                                                              u"Firmware after", u"Outcome"};
  return kColumns;
}

namespace {

// "2026-12-13T03:08:55Z" as "2026-12-13 03:08 UTC"; anything else as it is.
std::u16string ShownTime(const std::u16string& iso) {
  // Needs at least 16 characters with 'T' at index 10: it keeps characters 0 to 9, a space, then
  // the five from index 11, dropping everything after index 15.
  if (iso.size() >= 16 && iso[10] == u'T') return iso.substr(0, 10) + u' ' + iso.substr(11, 5) + u" UTC";
  return iso;
}

std::u16string ShownDevice(const std::u16string& device, bool fixMode) {
  // Only the exact lower-case names are renamed; other device text is shown as stored, and the Fix
  // Mode suffix is still added.
  std::u16string shown = device == u"esc" ? u"ESC" : device == u"card" ? u"Program Card" : device;
  if (fixMode) shown += u" (Fix Mode)";
  return shown;
}

std::u16string ShownOutcome(const std::u16string& outcome) {
  if (outcome.empty()) return outcome;
  std::u16string shown = outcome;
  // Only an ASCII lower-case first letter is capitalised; everything else stays as stored.
  if (shown[0] >= u'a' && shown[0] <= u'z') shown[0] = static_cast<char16_t>(shown[0] - u'a' + u'A');
  return shown;
}

}  // namespace

std::vector<SHistoryLine> HistoryLines(const std::vector<SHistoryRow>& rows) {
  std::vector<SHistoryLine> lines;
  lines.reserve(rows.size());
  for (const SHistoryRow& row : rows) {
    lines.push_back({ShownTime(row.started), ShownDevice(row.device, row.fix_mode), row.firmware_before,
                     row.firmware_after, ShownOutcome(row.outcome)});
  }
  return lines;
}

// ---- Bug report -------------------------------------------------------------

std::u16string ProposedBugReportName() { return FromUtf8(BugReportFileName()); }

std::u16string BugReportSavedText(const std::u16string& path) {
  return u"The bug report has been saved to:\n" + path;
}

std::u16string BugReportFailedText(const std::u16string& error) {
  return u"The bug report could not be saved: " + error;
}

}  // namespace deza
