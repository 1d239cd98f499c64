// What `deza` needs from the platform's terminal, command line and files, one
// implementation per platform (cli/posix, cli/win32).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace deza::cli {

// Sets the console up for the program's run and puts it back as it was found
// when destroyed: on Windows the console shows UTF-8 (model names are UTF-8)
// and, where it can, understands the escape sequences of the progress line;
// cmd.exe would otherwise stay on code page 65001 after the program. The
// console is also put back when the process ends by Ctrl-Break or by Ctrl-C
// while nothing handles it. Nothing to do on a POSIX terminal.
class PreparedConsole {
 public:
  PreparedConsole();
  ~PreparedConsole();
  PreparedConsole(const PreparedConsole&) = delete;
  PreparedConsole& operator=(const PreparedConsole&) = delete;

  // Puts the console back now; the destructor then has nothing left to do.
  // For a path that leaves without unwinding.
  static void Restore();
};

// The program's arguments as UTF-8 (on Windows argv is in the ANSI code page,
// which cannot hold every file name).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

bool StdinIsTerminal();
bool StderrIsTerminal();
// Whether standard error, a terminal, acts on escape sequences (ESC [K); a
// legacy Windows console prints them as they are.
bool StderrTakesEscapes();

// The device path that --port names: a path as given; on Windows a bare port
// name ("COM5") becomes its device path ("\\.\COM5"), which also reaches
// COM10 and above.
std::string DevicePathOfPortOption(const std::string& port);

// Creates (or empties) a file for writing, by a UTF-8 path; null with errno
// set when it cannot.
std::FILE* CreateFileForWriting(const std::string& path);

}  // namespace deza::cli
