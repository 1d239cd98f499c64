// The hand-over from the monitor and worker threads to the window thread,
// without a toolkit: the test's own thread is the window thread and serves
// the queue whenever the wake-up says there is work. Work handed over runs
// there while its caller waits; a closed hand-over releases every waiting
// caller without running its work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "window/HandOver.h"

namespace deza {
namespace {

using namespace std::chrono_literals;

// The wake-up a toolkit would give: counts its calls and lets the window
// thread wait for the next one.
class Wake {
 public:
  void operator()() {
    std::lock_guard lock(m_mutex);
    ++m_calls;
    m_changed.notify_all();
  }
  int Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // True once more than `seen` wake-ups have come, false after `limit`.
  bool WaitBeyond(int seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_calls > seen; });
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_calls = 0;
};

// What a window thread's event loop does: drain after each wake-up, until
// `done` holds or the time is up.
bool ServeUntil(CHandOver& handOver, Wake& wake, const std::function<bool()>& done,
                std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    const int seen = wake.Calls();
    handOver.Drain();
    if (done()) return true;
    wake.WaitBeyond(seen, 20ms);
  }
  return true;
}

class HandOverTest : public ::testing::Test {
 protected:
  Wake m_wake;
  CHandOver m_handOver{[this] { m_wake(); }};
  const std::thread::id m_windowThread = std::this_thread::get_id();
};

TEST_F(HandOverTest, WorkFromOtherThreadsRunsOnTheWindowThreadWhileTheCallerWaits) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 100;
  std::atomic<int> ranOnWindowThread{0};
  std::atomic<int> returnedTrue{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        bool ran = false;
        if (m_handOver.Run([&] {
              ran = true;
              if (std::this_thread::get_id() == m_windowThread) ++ranOnWindowThread;
            }) &&
            ran) {
          ++returnedTrue;  // `ran` is seen here: the work completed before Run returned
        }
      }
      ++finished;
    });
  }
  const bool allDone = ServeUntil(m_handOver, m_wake, [&] { return finished == kThreads; });
  if (!allDone) m_handOver.Close();  // releases the callers a broken hand-over left waiting
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(allDone);
  EXPECT_EQ(ranOnWindowThread, kThreads * kCalls);
  EXPECT_EQ(returnedTrue, kThreads * kCalls);
  EXPECT_GE(m_wake.Calls(), 1);
}

TEST_F(HandOverTest, OnTheWindowThreadWorkRunsAtOnceWithoutAWakeUp) {
  bool ran = false;
  EXPECT_TRUE(m_handOver.Run([&] { ran = true; }));
  EXPECT_TRUE(ran) << "ran before Run returned, with nobody draining";
  EXPECT_EQ(m_wake.Calls(), 0);
}

// Each way of handing work over from another thread, while the window
// thread is busy elsewhere: the caller is woken for, and the work waits for
// the window thread's next drain.
TEST_F(HandOverTest, WorkQueuedFromAnotherThreadWakesTheWindowThreadAndWaitsForItsDrain) {
  const struct {
    const char* name;
    bool post;
  } cases[] = {{"Run", false}, {"Post", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int wakesBefore = m_wake.Calls();
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    std::thread caller([&] {
      if (c.post) {
        m_handOver.Post([&] { ran = true; });
      } else {
        m_handOver.Run([&] { ran = true; });
      }
      returned = true;
    });
    ASSERT_TRUE(m_wake.WaitBeyond(wakesBefore, 5s)) << "queued work wakes the window thread";
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ran) << "nothing runs before the window thread drains";
    EXPECT_EQ(returned.load(), c.post) << "Post returns at once; Run waits for its work";
    m_handOver.Drain();
    caller.join();
    EXPECT_TRUE(ran);
  }
}

TEST_F(HandOverTest, CloseReleasesAWaitingCallerWithoutRunningItsWork) {
  std::atomic<bool> ran{false};
  std::atomic<int> result{-1};
  // The window thread does not drain meanwhile, so the call waits.
  std::thread caller([&] { result = m_handOver.Run([&] { ran = true; }) ? 1 : 0; });
  ASSERT_TRUE(m_wake.WaitBeyond(0, 5s));
  m_handOver.Close();
  caller.join();
  EXPECT_EQ(result, 0);
  m_handOver.Drain();
  EXPECT_FALSE(ran) << "a cancelled call never runs, also not when the queue is drained later";
  EXPECT_TRUE(m_handOver.IsClosed());
}

// Once closed, every way of handing work over is a no-op that neither runs
// the work nor wakes the window thread, and nobody waits.
TEST_F(HandOverTest, OnceClosedNothingRunsNorWakes) {
  m_handOver.Close();
  const struct {
    const char* name;
    bool fromWindowThread;
    bool post;
  } cases[] = {{"Run on the window thread", true, false},
               {"Run from another thread", false, false},
               {"Post from another thread", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ran = false;
    int result = -1;
    auto handOver = [&] {
      if (c.post) {
        m_handOver.Post([&] { ran = true; });
      } else {
        result = m_handOver.Run([&] { ran = true; }) ? 1 : 0;
      }
    };
    if (c.fromWindowThread) {
      handOver();
    } else {
      std::thread(handOver).join();
    }
    m_handOver.Drain();
    EXPECT_FALSE(ran);
    if (!c.post) {
      EXPECT_EQ(result, 0);
    }
  }
  EXPECT_EQ(m_wake.Calls(), 0);
}

TEST_F(HandOverTest, PostedWorkStillQueuedIsDroppedOnClose) {
  std::atomic<bool> ran{false};
  std::thread([&] { m_handOver.Post([&] { ran = true; }); }).join();
  m_handOver.Close();
  m_handOver.Drain();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace deza
