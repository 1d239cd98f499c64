// The command line's own decisions, without a device: how an update's result
// becomes an exit code, and how the progress bar is drawn.
#include <gtest/gtest.h>

#include <string>

#include "cli/ExitCodes.h"
#include "cli/Progress.h"

namespace deza::cli {
namespace {

TEST(ExitCodeForUpdate, EveryOutcomeHasItsCode) {
  struct Case {
    const char* name;
    UpdateOutcome outcome;
    UpdateCheck check;
    UpdateStep step;
    int code;
  };
  const Case cases[] = {
      {"completed", UpdateOutcome::Completed, UpdateCheck::None, UpdateStep::None, 0},
      {"device not identified", UpdateOutcome::Refused, UpdateCheck::Connection, UpdateStep::None, 4},
      {"nothing selected", UpdateOutcome::Refused, UpdateCheck::Selection, UpdateStep::None, 3},
      {"file missing", UpdateOutcome::Refused, UpdateCheck::FileMissing, UpdateStep::None, 3},
      {"file unreadable", UpdateOutcome::Refused, UpdateCheck::FileUnopened, UpdateStep::None, 3},
      {"file malformed", UpdateOutcome::Refused, UpdateCheck::FileContent, UpdateStep::None, 3},
      {"handshake", UpdateOutcome::TransferFailed, UpdateCheck::None, UpdateStep::StartHandshake, 1},
      {"second opening", UpdateOutcome::TransferFailed, UpdateCheck::None, UpdateStep::FileReopen, 1},
      {"no ack", UpdateOutcome::TransferFailed, UpdateCheck::None, UpdateStep::RecordNoAck, 1},
      {"byte count", UpdateOutcome::TransferFailed, UpdateCheck::None, UpdateStep::ByteCount, 1},
      {"stopped by the user", UpdateOutcome::Stopped, UpdateCheck::None, UpdateStep::None, 1},
      {"nothing run", UpdateOutcome::NothingRun, UpdateCheck::None, UpdateStep::None, 1},
  };
  for (const Case& c : cases) {
    SUpdateResult result;
    result.outcome = c.outcome;
    result.check = c.check;
    result.step = c.step;
    // The text is whatever was shown; it decides nothing.
    result.text = u"ESC Connection Error!";
    EXPECT_EQ(ToInt(ExitCodeForUpdate(result)), c.code) << c.name;
  }
}

TEST(FormatBar, FillsThirtyCellsByTheTruncatedPercentage) {
  struct Case {
    std::uint32_t sent;
    std::uint32_t total;
    double seconds;
    const char* bar;
  };
  const Case cases[] = {
      {0, 4886, 0.0, "0% [------------------------------]  0/4886 B"},
      {2052, 4886, 0.0, "41% [############------------------]  2052/4886 B"},
      {1, 3, 0.0, "33% [#########---------------------]  1/3 B"},
      {299, 300, 0.0, "99% [#############################-]  299/300 B"},
      {300, 300, 0.0, "100% [##############################]  300/300 B"},
      // No percentage before anything is to be sent.
      {0, 0, 0.0, "0% [------------------------------]  0/0 B"},
      // Rate and time left once the run has lasted long enough to tell.
      {2000, 6000, 2.0, "33% [#########---------------------]  2000/6000 B  1.0 kB/s  0:04 left"},
      {3000, 6000, 0.1, "50% [###############---------------]  3000/6000 B"},
      {6000, 6000, 3.0, "100% [##############################]  6000/6000 B  2.0 kB/s  0:00 left"},
      // Counts beyond 2^32 / 100 do not overflow the percentage.
      {3000000000u, 4000000000u, 0.0, "75% [######################--------]  3000000000/4000000000 B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatBar(c.sent, c.total, c.seconds), c.bar) << c.sent << "/" << c.total;
  }
}

}  // namespace
}  // namespace deza::cli
