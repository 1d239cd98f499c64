// `deza doctor`: the connection check, its findings most likely first.
#include "check/ConnectionCheck.h"
#include "cli/Platform.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Findings.h"

namespace deza::cli {

ExitCode RunDoctor(const GlobalOptions& global, const DoctorOptions& options) {
  Console console(options.json, global.quiet);
  SCheckRequest request;
  // Without --device the mode is ModeNone, which sends nothing; any value other than "card" is
  // taken as an ESC.
  request.mode = options.device.empty() ? ModeNone : options.device == "card" ? ModeProgramCard : ModeEsc;
  request.fixMode = options.fixMode;
  request.port = DevicePathOfPortOption(options.port);
  const SCheckReport report = RunConnectionCheck(request);
  if (options.json) {
    console.Result(ReportJson(report).dump());
  } else {
    console.Result(FindingsText(report));
  }
  // The findings are printed either way; a failed check ends with NotAnswered instead of throwing
  // CliFailure.
  return report.ok ? ExitCode::Ok : ExitCode::NotAnswered;
}

}  // namespace deza::cli
