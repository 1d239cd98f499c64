// The hand-over from the monitor and worker threads to the GUI thread, and
// the platform's wake-up under it: work runs on the GUI thread while its
// caller waits, and a closed hand-over releases every waiting caller without
// running its work.
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "app/qt/GuiHandOver.h"
#include "app/qt/GuiWake.h"
#include "tests/app/qt/QtTestApp.h"

namespace deza {
namespace {

using test::WaitUntil;

TEST(GuiWake, WakeFromAnotherThreadRunsTheHandlerOnTheGuiThread) {
  std::atomic<int> calls{0};
  std::atomic<bool> onGuiThread{true};
  QThread* const gui = QThread::currentThread();
  auto wake = MakeGuiWake([&] {
    if (QThread::currentThread() != gui) onGuiThread = false;
    ++calls;
  });
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) wake->Wake();
  });
  other.join();
  ASSERT_TRUE(WaitUntil([&] { return calls > 0; }));
  QTest::qWait(50);
  EXPECT_TRUE(onGuiThread);
  EXPECT_LE(calls, 50) << "wake-ups that came before the handler ran are served together";
  const int before = calls;
  wake->Wake();
  ASSERT_TRUE(WaitUntil([&] { return calls > before; })) << "a later wake-up is served again";
}

TEST(GuiHandOver, WorkFromOtherThreadsRunsOnTheGuiThreadWhileTheCallerWaits) {
  CGuiHandOver handOver;
  QThread* const gui = QThread::currentThread();
  constexpr int kThreads = 4;
  constexpr int kCalls = 100;
  std::atomic<int> ranOnGui{0};
  std::atomic<int> returnedTrue{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        bool ran = false;
        if (handOver.Run([&] {
              ran = true;
              if (QThread::currentThread() == gui) ++ranOnGui;
            }) &&
            ran) {
          ++returnedTrue;  // `ran` is seen here: the work completed before Run returned
        }
      }
      ++finished;
    });
  }
  const bool allDone = WaitUntil([&] { return finished == kThreads; });
  if (!allDone) handOver.Close();  // releases the callers a broken hand-over left waiting
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(allDone);
  EXPECT_EQ(ranOnGui, kThreads * kCalls);
  EXPECT_EQ(returnedTrue, kThreads * kCalls);
}

TEST(GuiHandOver, CloseReleasesAWaitingCallerWithoutRunningItsWork) {
  CGuiHandOver handOver;
  std::atomic<bool> ran{false};
  std::atomic<int> result{-1};
  // The GUI thread does not serve events meanwhile, so the call waits.
  std::thread caller([&] { result = handOver.Run([&] { ran = true; }) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  handOver.Close();
  caller.join();
  EXPECT_EQ(result, 0);
  QTest::qWait(50);
  EXPECT_FALSE(ran) << "a cancelled call never runs, also not when events are served later";
  EXPECT_FALSE(handOver.Run([&] { ran = true; })) << "on the GUI thread after closing";
  std::thread late([&] { result = handOver.Run([&] { ran = true; }) ? 1 : 0; });
  late.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(ran);
}

TEST(GuiHandOver, PostedWorkRunsLaterOnTheGuiThreadAndIsDroppedOnceClosed) {
  CGuiHandOver handOver;
  QThread* const gui = QThread::currentThread();
  std::atomic<int> ranOnGui{0};
  std::atomic<bool> senderReturned{false};
  // The GUI thread serves no events while the sender runs: a Post that
  // waited for its work would never return.
  std::thread sender([&] {
    handOver.Post([&] {
      if (QThread::currentThread() == gui) ++ranOnGui;
    });
    senderReturned = true;
  });
  sender.join();
  EXPECT_TRUE(senderReturned);
  EXPECT_EQ(ranOnGui, 0) << "nothing runs before the GUI thread serves its events";
  ASSERT_TRUE(WaitUntil([&] { return ranOnGui == 1; }));

  std::atomic<bool> ranAfterClose{false};
  std::thread queued([&] { handOver.Post([&] { ranAfterClose = true; }); });
  queued.join();
  handOver.Close();  // drops the call still queued
  std::thread late([&] { handOver.Post([&] { ranAfterClose = true; }); });
  late.join();
  QTest::qWait(50);
  EXPECT_FALSE(ranAfterClose);
}

}  // namespace
}  // namespace deza
