/*
 * POSIX versions of the command-line platform calls: arguments already arrive as UTF-8, a port
 * option is already a device path, and the console needs no preparing.
 */
#include "cli/Platform.h"

#include <unistd.h>

namespace deza::cli {

PreparedConsole::PreparedConsole() = default;
PreparedConsole::~PreparedConsole() = default;
void PreparedConsole::Restore() {}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// Any terminal on standard error is assumed to take ANSI escapes; a pipe or file is not.
bool StderrTakesEscapes() { return StderrIsTerminal(); }

std::string DevicePathOfPortOption(const std::string& port) { return port; }

std::FILE* CreateFileForWriting(const std::string& path) { return std::fopen(path.c_str(), "w"); }

}  // namespace deza::cli
