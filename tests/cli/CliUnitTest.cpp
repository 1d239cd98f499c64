// The command line's own decisions, without a device: how an update's result
// becomes an exit code, and how the progress bar is drawn and redrawn.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/Console.h"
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

TEST(TransientLine, RedrawsInPlaceWithOrWithoutEscapeSequences) {
  struct Case {
    const char* name;
    const char* text;
    bool escapes;
    std::size_t previousWidth;
    std::string bytes;
  };
  const Case cases[] = {
      {"escapes clear the rest", "42% [#]", true, 20, "\r42% [#]\x1b[K"},
      {"escapes on a fresh line", "7%", true, 0, "\r7%\x1b[K"},
      {"no escapes, first draw", "42% [#]", false, 0, "\r42% [#]"},
      {"no escapes, shorter text padded", "9% x", false, 7, "\r9% x   "},
      {"no escapes, same width", "10%", false, 3, "\r10%"},
      {"no escapes, longer text", "100% done", false, 4, "\r100% done"},
      // "Vörtexa" is seven characters in eight bytes.
      {"no escapes, width in characters", "V\xc3\xb6rtexa", false, 10, "\rV\xc3\xb6rtexa   "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransientLine(c.text, c.escapes, c.previousWidth), c.bytes) << c.name;
  }
}

// Everything written to `file` so far.
std::string Written(std::FILE* file) {
  std::string text;
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  return text;
}

TEST(ConsoleTransient, ALineReplacesItselfUntilAnotherLineFollows) {
  struct Case {
    const char* name;
    bool escapes;
    std::string bytes;
  };
  const Case cases[] = {
      {"escapes", true, "\r50% [##########]\x1b[K\r9% [#]\x1b[K\nDone.\n\r1%\x1b[K"},
      // The shorter bar covers the ten characters left of the longer one; a
      // bar on a new line has nothing to cover.
      {"no escapes", false, "\r50% [##########]\r9% [#]          \nDone.\n\r1%"},
  };
  for (const Case& c : cases) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Console console(false, false, ErrorStream{file, true, c.escapes});
    console.Transient("50% [##########]");
    console.Transient("9% [#]");
    console.Message("Done.");
    console.Transient("1%");
    EXPECT_EQ(Written(file), c.bytes) << c.name;
    std::fclose(file);
  }
}

}  // namespace
}  // namespace deza::cli
