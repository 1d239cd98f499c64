/*
 * Helpers the command handlers share: opening the product database, setting up the wire trace, and
 * moving between UTF-8 text and filesystem paths.
 */
#include "cli/CommandSupport.h"

#include <cerrno>
#include <cstring>

#include "link/AppPaths.h"
#include "link/Text.h"
#include "productdb/ProductDbFile.h"

namespace deza::cli {

void OpenDatabase(ProductDb& db, const GlobalOptions& global, Console& console) {
  // Without --db, the database file beside the executable is used.
  const std::u16string path =
      global.dbPath.empty() ? ProductDbPath(ExecutableDir()) : FromUtf8(global.dbPath);
  const DbOpenResult opened = db.OpenProductDb(path);
  if (opened == DbOpenResult::Ok) return;
  const std::string text = ToUtf8(std::u16string(DbOpenFailureText(opened)));
  console.Message(text);
  // Marked as shown because the text was just printed, so Execute does not print it a second time.
  throw CliFailure(ExitCode::Database, text, true);
}

std::unique_ptr<TraceWriter> MakeTrace(const GlobalOptions& global) {
  // --trace FILE takes precedence over --verbose; errno is read right after the failed open.
  if (!global.traceFile.empty()) {
    auto trace = TraceWriter::Open(global.traceFile);
    if (!trace) {
      throw CliFailure(ExitCode::Usage,
                       "cannot write the trace file " + global.traceFile + ": " + std::strerror(errno));
    }
    return trace;
  }
  if (global.verbose) return std::make_unique<TraceWriter>(stderr);
  return nullptr;
}

std::filesystem::path Utf8Path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::u16string FirmwareDirOption(const GlobalOptions& global) {
  if (global.firmwareDir.empty()) return {};
  std::u16string dir = FromUtf8(global.firmwareDir);
  // The trailing slash lets callers append a file name directly, so "fw" becomes "fw/".
  if (!dir.ends_with(u'/')) dir += u'/';
  return dir;
}

}  // namespace deza::cli
