#include "cli/CliApp.h"
#include "cli/Platform.h"

int main(int argc, char** argv) {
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
