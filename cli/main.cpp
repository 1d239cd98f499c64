#include "cli/CliApp.h"
#include "cli/Platform.h"
#include "link/RunningMark.h"

int main(int argc, char** argv) {
  // The installer waits while this is held (Windows); it outlives the port
  // and the database, which RunCli closes before it returns.
  const deza::RunningMark running(deza::RunningProgram::CommandLine);
  // Created before anything is printed, destroyed after the last line, on
  // every return of the program.
  const deza::cli::PreparedConsole console;
  try {
    return deza::cli::RunCli(argc, argv);
  } catch (...) {
    // An exception nothing handled ends the process without unwinding: the
    // console is put back first.
    deza::cli::PreparedConsole::Restore();
    throw;
  }
}
