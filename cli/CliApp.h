// The command line of `deza`: its arguments, parsed with CLI11, and the
// dispatch to the command handlers.
#pragma once

namespace deza::cli {

// Parses the arguments, runs the command and returns the exit code.
int RunCli(int argc, char** argv);

}  // namespace deza::cli
