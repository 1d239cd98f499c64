// The texts of the Help menu's dialogs, as every window shows them: the
// connection check's report, the history's rows as list lines, and the bug
// report's outcome.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "link/Text.h"
#include "window/CheckReportTexts.h"
#include "window/HelpTexts.h"

namespace deza {

// These print overloads make gtest failure messages show the strings as UTF-8 text.
inline void PrintTo(const std::u16string& s, std::ostream* os) { *os << '"' << ToUtf8(s) << '"'; }
// The five fields in column order, separated by bars.
inline void PrintTo(const SHistoryLine& l, std::ostream* os) {
  *os << '{' << ToUtf8(l.time) << " | " << ToUtf8(l.device) << " | " << ToUtf8(l.before) << " | "
      << ToUtf8(l.after) << " | " << ToUtf8(l.outcome) << '}';
}

namespace {

// The id stays fixed because the texts here never show it; an empty bridge means the finding gets
// no bridge heading.
SFinding Finding(const char* seen, const char* fix, const char* command, const char* bridge = "") {
  return SFinding{"some-id", seen, fix, command, bridge};
}

SCheckReport Report(bool ok, std::vector<SFinding> findings) {
  SCheckReport report;
  report.ok = ok;
  report.findings = std::move(findings);
  return report;
}

TEST(CheckReportTexts, HeadlineFindingsAndCopyText) {
  // The cases set out the rules: "Do this first" marks only the first finding, and only when the
  // device did not answer; a Command line appears only where there is a command; a Bridge heading
  // opens each run of findings with a new bridge; and the numbering runs on across bridges, so the
  // second bridge starts at 3.
  const struct {
    const char* name;
    SCheckReport report;
    const char16_t* headline;
    const char16_t* findings;
  } cases[] = {
      {"answered, nothing to add", Report(true, {}), u"The device answered: the connection works.", u""},
      {"answered: nothing is marked to do first",
       Report(true, {Finding("/dev/ttyUSB0 answers the ESC keep-alive.", "Nothing to do.", "")}),
       u"The device answered: the connection works.",
       u"1. /dev/ttyUSB0 answers the ESC keep-alive.\n"
       u"   Fix: Nothing to do.\n"},
      {"silent, no cause named", Report(false, {}), u"The device did not answer, and no cause could be named.", u""},
      {"silent: the first finding is the one to do first, commands where there are",
       Report(false, {Finding("brltty has claimed the bridge 10c4:ea60 through usbfs.",
                              "Keep brltty away from this bridge only.",
                              "sudo systemctl mask brltty-udev.service"),
                      Finding("You are not in the group \u201cdialout\u201d.", "Add yourself to it.",
                              "sudo usermod -aG dialout $USER"),
                      Finding("ModemManager runs.", "Nothing, unless the port is busy.", "")}),
       u"The device did not answer. Start with the first finding below.",
       u"1. Do this first: brltty has claimed the bridge 10c4:ea60 through usbfs.\n"
       u"   Fix: Keep brltty away from this bridge only.\n"
       u"   Command: sudo systemctl mask brltty-udev.service\n"
       u"\n"
       u"2. You are not in the group \u201cdialout\u201d.\n"
       u"   Fix: Add yourself to it.\n"
       u"   Command: sudo usermod -aG dialout $USER\n"
       u"\n"
       u"3. ModemManager runs.\n"
       u"   Fix: Nothing, unless the port is busy.\n"},
      {"two bridges: one block under each",
       Report(false, {Finding("No answer.", "Connect the battery.", "", "10c4:ea60 at 1-1 (/dev/ttyUSB0)"),
                      Finding("No echo.", "Check the cable.", "", "10c4:ea60 at 1-1 (/dev/ttyUSB0)"),
                      Finding("No tty.", "Load cp210x.", "sudo modprobe cp210x", "10c4:ea60 at 1-2")}),
       u"The device did not answer. Start with the first finding below.",
       u"Bridge 10c4:ea60 at 1-1 (/dev/ttyUSB0):\n"
       u"1. Do this first: No answer.\n"
       u"   Fix: Connect the battery.\n"
       u"\n"
       u"2. No echo.\n"
       u"   Fix: Check the cable.\n"
       u"\n"
       u"Bridge 10c4:ea60 at 1-2:\n"
       u"3. No tty.\n"
       u"   Fix: Load cp210x.\n"
       u"   Command: sudo modprobe cp210x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckHeadline(c.report), c.headline);
    EXPECT_EQ(CheckFindingsText(c.report), c.findings);
    const std::u16string findings = c.findings;
    // The copy text is the headline and a newline, then a blank line and the findings if there are
    // any; with no findings it is "The device answered: the connection works.\n".
    EXPECT_EQ(CheckCopyText(c.report),
              std::u16string(c.headline) + u"\n" + (findings.empty() ? u"" : u"\n" + findings));
  }
}

// ended and firmware_file get fixed values because the list line never shows them.
SHistoryRow Row(std::u16string started, std::u16string device, bool fixMode, std::u16string before,
                std::u16string after, std::u16string outcome) {
  SHistoryRow row;
  row.started = std::move(started);
  row.ended = u"2026-12-13T04:00:00Z";  // never shown: the list gives the start
  row.device = std::move(device);
  row.fix_mode = fixMode;
  row.firmware_before = std::move(before);
  row.firmware_after = std::move(after);
  row.outcome = std::move(outcome);
  row.firmware_file = u"not shown";
  return row;
}

TEST(HistoryLines, EachRunBecomesOneLineInTheHistorysOrder) {
  const struct {
    const char* name;
    SHistoryRow row;
    SHistoryLine line;
  } cases[] = {
      {"completed ESC update",
       Row(u"2026-12-13T03:10:42Z", u"esc", false, u"Kestrel X8 V22 (KX8_V22)", u"Kestrel X8 V23", u"completed"),
       {u"2026-12-13 03:10 UTC", u"ESC", u"Kestrel X8 V22 (KX8_V22)", u"Kestrel X8 V23", u"Completed"}},
      {"Program Card cut off mid-transfer",
       Row(u"2026-11-02T23:59:59Z", u"card", false, u"CVC V15 (CVC_V15)", u"", u"interrupted"),
       {u"2026-11-02 23:59 UTC", u"Program Card", u"CVC V15 (CVC_V15)", u"", u"Interrupted"}},
      {"ESC in Fix Mode that failed",
       Row(u"2026-01-05T08:00:00Z", u"esc", true, u"", u"", u"failed"),
       {u"2026-01-05 08:00 UTC", u"ESC (Fix Mode)", u"", u"", u"Failed"}},
      {"a time and device the list does not know are shown as stored",
       Row(u"yesterday", u"\u00e9sc", false, u"\u00c5 V1", u"\u00c5 V2", u"refused"),
       {u"yesterday", u"\u00e9sc", u"\u00c5 V1", u"\u00c5 V2", u"Refused"}},
  };
  std::vector<SHistoryRow> rows;
  std::vector<SHistoryLine> expected;
  // Each row is first turned into a line on its own, then all rows at once, so both the mapping of
  // each row and the order of the rows are checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SHistoryLine> one = HistoryLines({c.row});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], c.line);
    rows.push_back(c.row);
    expected.push_back(c.line);
  }
  EXPECT_EQ(HistoryLines(rows), expected) << "the order of the history (newest first) is kept";
  // An empty history gives no lines, rather than a placeholder line.
  EXPECT_TRUE(HistoryLines({}).empty());
}

TEST(HistoryLines, ColumnsNameTheFieldsInTheirOrder) {
  const std::vector<std::u16string> expected = {u"Time", u"Device", u"Firmware before", u"Firmware after",
                                                u"Outcome"};
  const auto& columns = HistoryColumns();
  // Copied into a vector so the comparison works for whatever range HistoryColumns returns.
  EXPECT_EQ(std::vector<std::u16string>(columns.begin(), columns.end()), expected);
  EXPECT_EQ(std::u16string(kNoHistory), u"No updates have been recorded yet.");
}

TEST(BugReportTexts, SayWhereTheReportWentOrWhyNot) {
  EXPECT_EQ(BugReportSavedText(u"/home/\u00e5sa/deza-report.zip"),
            u"The bug report has been saved to:\n/home/\u00e5sa/deza-report.zip");
  EXPECT_EQ(BugReportFailedText(u"The folder is read-only."),
            u"The bug report could not be saved: The folder is read-only.");
  // The same name `deza report` gives its file: with the date (and the time).
  EXPECT_TRUE(std::regex_match(ToUtf8(ProposedBugReportName()),
                               std::regex(R"(deza-report-20\d\d-[01]\d-[0-3]\d(-\d{6})?\.zip)")))
      << ToUtf8(ProposedBugReportName());
}

}  // namespace
}  // namespace deza
