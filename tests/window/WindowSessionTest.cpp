// The window session without a toolkit and without a device: how the window
// starts (or refuses to) against the in-memory controls, the real product
// database and a port that is a stand-in, and what the worker's boxes get
// once the window has stopped serving them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/Text.h"
#include "tests/support/TestSupport.h"
#include "tests/support/FakeSerialBackend.h"
#include "tests/window/FakeWindowControls.h"
#include "window/WindowSession.h"

namespace deza {

// Readable texts in failure messages.
inline void PrintTo(const std::u16string& s, std::ostream* os) { *os << '"' << ToUtf8(s) << '"'; }

namespace {

using test::FakeWindowControls;
using Entries = std::vector<std::u16string>;

// A port that opens and closes and carries nothing.
std::unique_ptr<ISerialBackend> StandInPort(test::FakePortLog& log) {
  return std::make_unique<test::FakeSerialBackend>(log, test::FakeSerialBackend::OpensEvery());
}

std::u16string DirText(const std::filesystem::path& dir) { return FromUtf8(dir.string() + "/"); }

// The controls, remembering whether the monitor already ran when the lists
// were filled.
class StartWatchingControls : public FakeWindowControls {
 public:
  void AddSorted(ListBox list, const std::u16string& text) override {
    FakeWindowControls::AddSorted(list, text);
    if (m_link != nullptr && m_link->MonitorRunning()) monitorRanWhileFilling = true;
  }
  const CDezaLink* m_link = nullptr;
  bool monitorRanWhileFilling = false;
};

class WindowSessionTest : public ::testing::Test {
 protected:
  void Make(const std::u16string& appDir) {
    SSessionOptions options;
    options.appDir = appDir;
    options.appName = u"VelbrookVevaroOrsanUsbDeza";
    options.fixedPort = "/dev/null/no-bridge";
    m_session = std::make_unique<CWindowSession>(m_ui, options, [this] { ++m_wakes; },
                                                 StandInPort(m_port));
    m_ui.m_link = &m_session->Link();
  }

  // Start-up as a front end runs it; the lay-out step records what it found.
  std::optional<int> Start() {
    return m_session->Start([this] {
      ++m_layOuts;
      m_dbOpenAtLayOut = m_session->Db().IsOpen();
      m_changesBeforeLayOut = m_ui.changes.size();
      m_monitorAtLayOut = m_session->Link().MonitorRunning();
    });
  }

  StartWatchingControls m_ui;
  test::FakePortLog m_port;
  std::atomic<int> m_wakes{0};
  std::unique_ptr<CWindowSession> m_session;
  int m_layOuts = 0;
  bool m_dbOpenAtLayOut = false;
  std::size_t m_changesBeforeLayOut = 99;
  bool m_monitorAtLayOut = true;
};

TEST_F(WindowSessionTest, StartOpensTheDatabaseLaysOutFillsAndThenStartsTheMonitor) {
  Make(FromUtf8(test::DataDir().string() + "/"));
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_EQ(m_layOuts, 1);
  EXPECT_TRUE(m_dbOpenAtLayOut) << "the database opens before the window is laid out";
  EXPECT_EQ(m_changesBeforeLayOut, 0u) << "nothing is filled before the lay-out";
  EXPECT_FALSE(m_monitorAtLayOut);
  EXPECT_EQ(m_ui.title, u"Velbrook Vevaro ORSAN USB Deza");
  EXPECT_EQ(m_ui.status, u"Please select a device from the menu");
  EXPECT_EQ(m_ui.lists[ListBox::EscModel].entries, (Entries{u"Kestrel X8", u"Talon 45", u"Vortexa 60"}));
  EXPECT_FALSE(m_ui.monitorRanWhileFilling) << "the monitor starts once the lists are filled";
  EXPECT_TRUE(m_session->Link().MonitorRunning());
  EXPECT_EQ(m_session->Link().Mode(), ModeNone);
  EXPECT_TRUE(m_ui.boxes.empty());
}

// A database that cannot be used ends the window with 1 after its box:
// nothing laid out, nothing filled, no monitor.
TEST_F(WindowSessionTest, ADatabaseThatCannotBeUsedEndsTheWindowWithOneAfterItsBox) {
  const struct {
    const char* name;
    bool folderInsteadOfFile;
    std::u16string text;
  } cases[] = {
      {"missing", false, u"The database is lost, please reinstall the program!"},
      {"a folder of that name, which does not open", true, u"Failed to open the database!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (c.folderInsteadOfFile) std::filesystem::create_directory(dir / "ProductData.db");
    m_ui = StartWatchingControls{};
    m_layOuts = 0;
    Make(DirText(dir.path()));
    EXPECT_EQ(Start(), 1);
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, c.text);
    EXPECT_EQ(m_ui.boxes[0].caption, u"Error");
    EXPECT_EQ(m_ui.boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(m_ui.boxes[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(m_layOuts, 0);
    EXPECT_TRUE(m_ui.changes.empty()) << "no control is filled";
    EXPECT_FALSE(m_session->Link().MonitorRunning());
    m_session.reset();
  }
}

// A database under another key opens (the key's result is not examined):
// the window runs, its lists empty, and no box is shown.
TEST_F(WindowSessionTest, ADatabaseUnderAnotherKeyStartsTheWindowWithEmptyLists) {
  Make(FromUtf8(DEZA_WRONGKEY_DIR));
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(m_ui.boxes.empty());
  EXPECT_EQ(m_layOuts, 1);
  EXPECT_TRUE(m_ui.lists[ListBox::CardFirmware].entries.empty());
  EXPECT_TRUE(m_ui.lists[ListBox::EscModel].entries.empty());
  EXPECT_TRUE(m_session->Link().MonitorRunning());
}

// The worker asks for a box after the window has stopped serving it: nobody
// is shown anything, and the answer is the harmless one.
TEST_F(WindowSessionTest, ABoxNoWindowServesAnyMoreCountsAsNoOrOk) {
  Make(FromUtf8(test::DataDir().string() + "/"));
  ASSERT_EQ(Start(), std::nullopt);
  m_session->Shutdown([] {});
  const struct {
    MessageButtons buttons;
    MessageAnswer expected;
  } cases[] = {{MessageButtons::YesNo, MessageAnswer::No}, {MessageButtons::Ok, MessageAnswer::Ok}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.buttons));
    m_ui.answers = {MessageAnswer::Yes};
    MessageAnswer answer = MessageAnswer::Yes;
    std::thread worker([&] { answer = m_session->MessageBox(u"Sure?", u"Warning", MessageIcon::Exclamation, c.buttons); });
    worker.join();
    EXPECT_EQ(answer, c.expected);
    EXPECT_TRUE(m_ui.boxes.empty());
  }
}

// While the window serves it, the worker's box is the window's, answer and all.
TEST_F(WindowSessionTest, TheWorkersBoxIsShownOnTheWindowThreadAndItsAnswerReturned) {
  Make(FromUtf8(test::DataDir().string() + "/"));
  ASSERT_EQ(Start(), std::nullopt);
  m_ui.answers = {MessageAnswer::Yes};
  std::atomic<int> answer{-1};
  std::thread worker([&] {
    answer = static_cast<int>(
        m_session->MessageBox(u"Sure?", u"Warning", MessageIcon::Exclamation, MessageButtons::YesNo));
  });
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        m_session->DrainHandOver();
        return answer != -1;
      },
      std::chrono::seconds(10)));
  worker.join();
  EXPECT_EQ(answer, static_cast<int>(MessageAnswer::Yes));
  ASSERT_EQ(m_ui.boxes.size(), 1u);
  EXPECT_EQ(m_ui.boxes[0].text, u"Sure?");
  EXPECT_GE(m_wakes, 1) << "the window thread was woken for the box";
}

}  // namespace
}  // namespace deza
