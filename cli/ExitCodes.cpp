/*
 * Maps an update's outcome to an exit code: only Completed is Ok, a refusal splits on whether its
 * check was the connection, and everything else is UpdateFailed.
 */
#include "cli/ExitCodes.h"

namespace deza::cli {

ExitCode ExitCodeForUpdate(const SUpdateResult& result) {
  switch (result.outcome) {
    case UpdateOutcome::Completed:
      return ExitCode::Ok;
    case UpdateOutcome::Refused:
      return result.check == UpdateCheck::Connection ? ExitCode::Link : ExitCode::FileRefused;
    case UpdateOutcome::TransferFailed:
    case UpdateOutcome::Stopped:
    case UpdateOutcome::NothingRun:
      return ExitCode::UpdateFailed;
  }
  return ExitCode::UpdateFailed;
}

}  // namespace deza::cli
