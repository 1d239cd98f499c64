// What the Help menu's history and bug-report dialogs show, the same in
// every window: the update history as the rows of a list, and the bug
// report's file name and outcome. The front ends only place these texts.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "history/UpdateHistory.h"

namespace deza {

// ---- Update history ---------------------------------------------------------

inline constexpr char16_t kHistoryCaption[] = u"Update history";
inline constexpr char16_t kNoHistory[] = u"No updates have been recorded yet.";
inline constexpr std::size_t kHistoryRowsShown = 200;

struct SHistoryLine {
  std::u16string time, device, before, after, outcome;
  friend bool operator==(const SHistoryLine&, const SHistoryLine&) = default;
};

// The column titles, in the order of SHistoryLine's fields.
const std::array<std::u16string_view, 5>& HistoryColumns();
// One line per run, in the rows' order (newest first as the history gives them).
std::vector<SHistoryLine> HistoryLines(const std::vector<SHistoryRow>& rows);

// ---- Bug report -------------------------------------------------------------

inline constexpr char16_t kBugReportCaption[] = u"Save bug report";
// The name the save dialog proposes: the one `deza report` writes by
// default, with the local date and time.
std::u16string ProposedBugReportName();
std::u16string BugReportSavedText(const std::u16string& path);
std::u16string BugReportFailedText(const std::u16string& error);

}  // namespace deza
