// What `deza` needs from the platform's terminal, command line and files, one
// implementation per platform (cli/posix, cli/win32).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace deza::cli {

// Sets the console up before anything is printed: on Windows the console
// shows UTF-8 (model names are UTF-8) and understands the escape sequences of
// the progress line. Nothing to do on a POSIX terminal.
void PrepareConsole();

// The program's arguments as UTF-8 (on Windows argv is in the ANSI code page,
// which cannot hold every file name).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

bool StdinIsTerminal();
bool StderrIsTerminal();

// The device path that --port names: a path as given; on Windows a bare port
// name ("COM5") becomes its device path ("\\.\COM5"), which also reaches
// COM10 and above.
std::string DevicePathOfPortOption(const std::string& port);

// Creates (or empties) a file for writing, by a UTF-8 path; null with errno
// set when it cannot.
std::FILE* CreateFileForWriting(const std::string& path);

}  // namespace deza::cli
