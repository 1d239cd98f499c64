// The command handlers of `deza`: each a few lines over the core's
// operations. They return the exit code of success and throw CliFailure for
// everything else.
#pragma once

#include <cstddef>
#include <string>

#include "cli/ExitCodes.h"

namespace deza::cli {

struct GlobalOptions {
  std::string dbPath;       // empty: ProductData.db beside the executable
  std::string firmwareDir;  // empty: Firmware/ beside the executable
  std::string traceFile;
  bool verbose = false;
  bool quiet = false;
};

struct DeviceOptions {
  std::string device;  // "esc" or "card"
  bool fixMode = false;
  std::string port;
  double timeoutSeconds = 10;
  bool json = false;
};

struct FlashOptions {
  DeviceOptions device;
  bool yes = false;
  std::string firmware;
};

struct CheckOptions {
  std::string file;
  std::string as;  // "", "xup", "mmc", "mmc-blocks"
  bool json = false;
};

struct DoctorOptions {
  std::string device;  // "", "esc" or "card"; with none chosen nothing is sent
  bool fixMode = false;
  std::string port;
  bool json = false;
};

struct DbOptions {
  std::string what;  // "version", "models", "firmware"
  std::string model;
  bool json = false;
};

struct HistoryOptions {
  bool json = false;
  std::size_t limit = 0;  // 0: every run
  bool failed = false;    // only runs that did not complete
};

struct ReportOptions {
  std::string out;  // empty: deza-report-<date>.zip in the current folder
};

ExitCode RunPorts(const GlobalOptions& global, bool json);
ExitCode RunIdentify(const GlobalOptions& global, const DeviceOptions& options);
ExitCode RunFlash(const GlobalOptions& global, const FlashOptions& options);
ExitCode RunCheck(const GlobalOptions& global, const CheckOptions& options);
ExitCode RunDoctor(const GlobalOptions& global, const DoctorOptions& options);
ExitCode RunDb(const GlobalOptions& global, const DbOptions& options);
ExitCode RunHistory(const GlobalOptions& global, const HistoryOptions& options);
ExitCode RunReport(const GlobalOptions& global, const ReportOptions& options);

}  // namespace deza::cli
