// deza.exe's transfer when the console closes under it (or the user logs
// off, or Windows shuts down): stopped after the current record, like the
// second Ctrl-C, and the process gone with exit code 1 before Windows kills
// it. wine never sends the console's close event, so a thread of the program
// calls the console control handler as the console would, once records are
// on the wire; the program runs in a death test's child, since it ends its
// own process. The device is the simulator on COM5, pacing the line so that
// the transfer lasts.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/Commands.h"
#include "cli/win32/ConsoleControl.h"
#include "tests/support/OutputLines.h"
#include "tests/support/TestSupport.h"

namespace deza::cli {
namespace {

// The wire events of a trace, without their time stamps.
std::vector<std::string> WireEvents(const std::string& trace) {
  std::vector<std::string> events;
  for (const std::string& line : test::Lines(trace)) {
    if (line.empty() || line[0] != '+') continue;
    events.push_back(line.substr(line.find(' ') + 1));
  }
  return events;
}

bool IsRecord(const std::string& event) { return event.rfind("TX 3a ", 0) == 0; }

std::size_t RecordsOnTheWire(const std::filesystem::path& trace) {
  std::size_t n = 0;
  for (const std::string& event : WireEvents(test::ReadFile(trace))) n += IsRecord(event) ? 1 : 0;
  return n;
}

// The program's life in the child: the close event comes once a few records
// have gone out. Nothing after RunCli may return normally.
[[noreturn]] void FlashAndCloseTheConsole(const std::string& port, const std::filesystem::path& trace) {
  std::thread console([trace] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (RecordsOnTheWire(trace) < 3 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    OnConsoleControl(CTRL_CLOSE_EVENT);
    std::fputs("the console control handler returned without the process ending\n", stderr);
    std::_Exit(97);
  });
  console.detach();
  // deza --trace TRACE flash --device esc --port PORT VX60_V22
  GlobalOptions global;
  global.traceFile = trace.string();
  FlashOptions flash;
  flash.device.device = "esc";
  flash.device.port = port;
  flash.firmware = "VX60_V22";
  try {
    RunFlash(global, flash);
    std::fputs("the flash ran to its end\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the flash ended without the close: %s\n", e.what());
  }
  std::_Exit(98);
}

TEST(ConsoleClosedDuringATransfer, StopsAfterTheCurrentRecordAndEndsWithOne) {
  const char* port = std::getenv("DEZA_TEST_PORT");
  if (port == nullptr || *port == '\0') GTEST_SKIP() << "no simulator (DEZA_TEST_PORT)";
  // The child runs this test again up to the death test: a folder made
  // here would be another one there, so the trace has a fixed name.
  const std::filesystem::path trace = std::filesystem::temp_directory_path() / "deza-session-end-wire.txt";
  std::error_code ec;
  std::filesystem::remove(trace, ec);

  EXPECT_EXIT(FlashAndCloseTheConsole(port, trace), ::testing::ExitedWithCode(1),
              "Update stopped by the user before the end!");

  const std::vector<std::string> events = WireEvents(test::ReadFile(trace));
  ASSERT_FALSE(events.empty()) << "no trace";
  std::size_t lastRecord = events.size();
  std::size_t records = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!IsRecord(events[i])) continue;
    lastRecord = i;
    ++records;
  }
  ASSERT_LT(lastRecord, events.size()) << "no record went out";
  const std::string firmware = test::ReadFile(test::DataDir() / "Firmware" / "VX60_V22.mmc");
  EXPECT_LT(records, test::Lines(firmware).size()) << "the transfer was not stopped";
  EXPECT_GE(records, 3u);
  // The record the close came during was finished: its echo and its
  // acknowledgement came back, and no record went out after it (the monitor
  // may send its keep-alive before the port is closed).
  const std::vector<std::string> tail(events.begin() + static_cast<std::ptrdiff_t>(lastRecord) + 1, events.end());
  ASSERT_GE(tail.size(), 2u) << test::ReadFile(trace);
  EXPECT_EQ(tail[0], "RX " + events[lastRecord].substr(3) + " echo") << test::ReadFile(trace);
  EXPECT_EQ(tail[1], "RX 01") << test::ReadFile(trace);
}

}  // namespace
}  // namespace deza::cli
