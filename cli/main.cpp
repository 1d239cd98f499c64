#include "cli/CliApp.h"

int main(int argc, char** argv) { return deza::cli::RunCli(argc, argv); }
