// Pieces the command handlers share: the product database and the wire
// trace as the global options ask for them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/TraceWriter.h"
#include "productdb/ProductDb.h"

namespace deza::cli {

// Opens the database of --db or the one beside the executable; on failure
// shows the system's text and throws CliFailure(Database).
void OpenDatabase(ProductDb& db, const GlobalOptions& global, Console& console);

// The trace of --trace FILE or --verbose; nullptr when neither is given.
std::unique_ptr<TraceWriter> MakeTrace(const GlobalOptions& global);

// --firmware-dir with its trailing '/', or "" for the default.
std::u16string FirmwareDirOption(const GlobalOptions& global);

// A path given as UTF-8 text (every argument is), and a path as UTF-8 text:
// on Windows a plain std::string converts through the ANSI code page.
std::filesystem::path Utf8Path(const std::string& text);
std::string PathText(const std::filesystem::path& path);

}  // namespace deza::cli
