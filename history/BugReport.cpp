/*
 * Builds the bug-report zip in memory and then writes it to disk in one go. WriteBugReport adds
 * about.txt, ports.json and the optional connection-check findings. When a history folder is
 * given, it also adds history.json and up to kReportTraces trace files named by the history rows.
 * CZipWriter::Finish yields the whole archive as text. A failure to open or write the file comes
 * back as the path followed by the strerror text.
 */
#include "history/BugReport.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "history/HistoryJson.h"
#include "history/WallClock.h"
#include "history/ZipWriter.h"
#include "link/Text.h"

namespace deza {

namespace {

std::u16string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return FromUtf8(std::string(text.begin(), text.end()));
}

std::filesystem::path FsName(const std::u16string& name) {
#ifdef _WIN32
  // On Windows each UTF-16 unit is widened into wchar_t unchanged; elsewhere the name goes through
  // UTF-8.
  return std::filesystem::path(std::wstring(name.begin(), name.end()));
#else
  return std::filesystem::path(ToUtf8(name));
#endif
}

std::optional<std::string> ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string AboutText(const SBugReportInput& input) {
  return "program_version: " DEZA_VERSION "\ndatabase_version: " + ToUtf8(input.databaseVersion) +
         "\nos: " + ToUtf8(OsDescription()) + "\nwritten: " + ToUtf8(UtcNow()) + "\n";
}

// Trace names come from the history file, which anyone may have edited: only
// a plain name inside the history folder is read.
bool IsPlainName(const std::u16string& name) {
  return !name.empty() && name.find_first_of(u"/\\:") == std::u16string::npos && name != u"." && name != u"..";
}

void AddHistory(CZipWriter& zip, const std::filesystem::path& folder) {
  CUpdateHistory history(folder);
  zip.Add("history.json", HistoryRowsJson(history.Recent(kReportRows)) + "\n");
  std::size_t traces = 0;
  // Only traces actually read count toward kReportTraces, so a missing file or an unsafe name does
  // not use up one of the slots.
  for (const SHistoryRow& row : history.Recent(0, true)) {
    if (traces == kReportTraces) break;
    if (!IsPlainName(row.trace)) continue;
    const auto content = ReadWhole(folder / FsName(row.trace));
    if (!content) continue;
    zip.Add("traces/" + ToUtf8(row.trace), *content);
    ++traces;
  }
}

}  // namespace

std::u16string WriteBugReport(const std::filesystem::path& zip, const SBugReportInput& input) {
  CZipWriter writer;
  writer.Add("about.txt", AboutText(input));
  writer.Add("ports.json", PortListJson(input.ports) + "\n");
  if (input.checkFindings) writer.Add("connection-check.json", *input.checkFindings);
  if (!input.historyDir.empty()) AddHistory(writer, input.historyDir);
  // The whole archive is built before the file is opened, so a failure while collecting data
  // leaves no file behind.
  const std::string archive = writer.Finish();

  std::ofstream out(zip, std::ios::binary | std::ios::trunc);
  if (!out) return PathText(zip) + u": " + FromUtf8(std::strerror(errno));
  out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
  out.close();
  // close() flushes the stream, so a write that fails late, such as on a full disk, shows up here.
  if (!out) {
    const std::u16string reason = PathText(zip) + u": " + FromUtf8(std::strerror(errno));
    std::error_code ec;
    std::filesystem::remove(zip, ec);  // a cut-off zip would only mislead
    return reason;
  }
  return {};
}

// Uses local time to the second, so two reports made in the same second get the same name.
std::string BugReportFileName() { return FormatNow("deza-report-%Y-%m-%d-%H%M%S.zip", ClockZone::Local); }

}  // namespace deza
