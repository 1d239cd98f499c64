// The platform's wake-up of the GUI thread, and the window layer's hand-over
// woken through it: work from other threads runs on the GUI thread while its
// caller waits. The hand-over's own rules are tested without Qt
// (tests/window/HandOverTest.cpp).
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/qt/GuiWake.h"
#include "tests/app/qt/QtTestApp.h"
#include "window/HandOver.h"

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
  // As the window wires them: only the wake-up goes through Qt's event loop.
  std::unique_ptr<IGuiWake> wake;
  CHandOver handOver([&] { wake->Wake(); });
  wake = MakeGuiWake([&] { handOver.Drain(); });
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

}  // namespace
}  // namespace deza
