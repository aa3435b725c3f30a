/*
 * Tests BlockingPool, which runs submitted jobs on threads it starts, queues jobs beyond its
 * thread cap, and retires threads left idle past a timeout. Jobs of Kind::Callback are limited to
 * a smaller share, and excess callbacks wait in submit order without holding back other work.
 * Latches keep jobs blocked so the tests can observe how many threads are live. Polling loops with
 * five-second deadlines wait for thread retirement, which happens asynchronously.
 */
#include "common/blocking_pool.hpp"

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

namespace velm {
namespace {

using namespace std::chrono_literals;

TEST(BlockingPool, RunsBlockedJobsSideBySideUpToTheCap) {
  BlockingPool pool(3, 3, 50ms);
  // All three jobs must be running at once for this latch to reach zero, since each blocks on
  // release after counting down.
  std::latch all_started(3);
  std::latch release(1);
  for (int i = 0; i < 3; ++i) {
    pool.submit([&] {
      all_started.count_down();
      release.wait();
    });
  }
  all_started.wait();  // would hang if the three jobs had to share threads
  EXPECT_EQ(pool.thread_count(), 3u);
  // Releases the blocked jobs so their threads can finish before the pool is destroyed.
  release.count_down();
}

TEST(BlockingPool, AJobQueuedWhileTheOnlyIdleThreadIsWakingGetsAThreadOfItsOwn) {
  // A five-second idle time keeps the warm-up thread alive and idle for the rest of the test.
  BlockingPool pool(4, 4, std::chrono::seconds(5));
  std::latch warmed(1);
  pool.submit([&] { warmed.count_down(); });
  warmed.wait();
  while (pool.thread_count() != 1) std::this_thread::yield();
  std::latch both_running(2);
  // The first submit wakes the single idle thread. The second arrives before that thread has taken
  // the first job, so it needs a thread of its own.
  pool.submit([&] { both_running.arrive_and_wait(); });
  pool.submit([&] { both_running.arrive_and_wait(); });
  both_running.wait();  // hangs if the second job waits behind the first
}

TEST(BlockingPool, AThreadThatAJobEndsIsCountedOut) {
  BlockingPool pool(1, 1, std::chrono::seconds(5));
  for (int i = 0; i < 2; ++i) {
    std::latch ending(1);
    pool.submit([&] {
      ending.count_down();
      // pthread_exit ends the worker thread from inside the job. The pool must then drop that
      // thread from its count; otherwise the cap of one stays filled.
      pthread_exit(nullptr);
    });
    ending.wait();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pool.thread_count() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(pool.thread_count(), 0u);
  }
  std::atomic<bool> ran{false};
  pool.submit([&] { ran = true; });  // never runs while the ended threads still fill the cap
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!ran && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ran);
}

TEST(BlockingPool, QueuesBeyondTheCapAndRetiresIdleThreads) {
  // With a cap of one and a 20 ms idle time, the five jobs run one after another on a single
  // thread. That thread then retires, and the count returns to zero.
  BlockingPool pool(1, 1, 20ms);
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) pool.submit([&] { ++done; });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((done < 5 || pool.thread_count() != 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(done, 5);
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(BlockingPool, CallbacksPastTheirShareWaitInOrderWhileOtherWorkGetsAThread) {
  // Thread cap three, callback share one: the first callback fills the share and blocks on
  // release.
  BlockingPool pool(3, 1, std::chrono::seconds(5));
  std::latch held(1);
  std::latch release(1);
  pool.submit(
      [&] {
        held.count_down();
        release.wait();
      },
      BlockingPool::Kind::Callback);
  held.wait();
  std::mutex mutex;
  std::vector<int> order;
  // These three callbacks have to wait behind the held one. They capture i by value so each
  // records its own submit position.
  for (int i = 0; i < 3; ++i) {
    pool.submit(
        [&, i] {
          std::lock_guard lock(mutex);
          order.push_back(i);
        },
        BlockingPool::Kind::Callback);
  }
  EXPECT_FALSE(pool.try_submit_callback([] {})) << "the callbacks' share is held";
  std::latch work_ran(1);
  // Ordinary work still gets one of the remaining threads while callbacks are queued.
  pool.submit([&] { work_ran.count_down(); });
  work_ran.wait();  // hangs if a blocked callback kept other work from a thread
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty()) << "a callback past the share ran beside the held one";
  }
  release.count_down();
  // The share comes free once every waiting callback has run.
  std::latch last_ran(1);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool resubmitted = false;
  // try_submit_callback succeeds only once the share is free, which happens after the three queued
  // callbacks have drained. The loop polls until then, up to the deadline.
  while (!(resubmitted = pool.try_submit_callback([&] { last_ran.count_down(); })) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(resubmitted);
  last_ran.wait();
  std::lock_guard lock(mutex);
  // The queued callbacks ran one at a time in the order they were submitted.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace velm
