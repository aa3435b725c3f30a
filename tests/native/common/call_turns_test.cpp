#include "common/call_turns.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velm {
namespace {

TEST(CallTurns, CallsStartInTheOrderTheyWereMadeAndAWithdrawnOneNever) {
  CallTurns turns;
  std::vector<int> started;
  turns.enqueue([&] { started.push_back(0); });  // holds the turn
  turns.enqueue([&] { started.push_back(1); });
  const auto withdrawn = turns.enqueue([&] { started.push_back(2); });
  turns.enqueue([&] {
    started.push_back(3);
    turns.release();
  });
  EXPECT_TRUE(turns.withdraw(withdrawn));
  EXPECT_EQ(started, std::vector<int>{0});
  turns.release();  // 1 starts and holds the turn
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
  EXPECT_FALSE(turns.try_begin());
  turns.release();  // 3 starts and ends within its start
  EXPECT_EQ(started, (std::vector<int>{0, 1, 3}));
  EXPECT_TRUE(turns.try_begin());
  turns.release();
}

TEST(CallTurns, ALongLineOfQuickCallsDoesNotRecurse) {
  CallTurns turns;
  ASSERT_TRUE(turns.try_begin());
  int done = 0;
  for (int i = 0; i < 200'000; ++i) {
    turns.enqueue([&] {
      ++done;
      turns.release();
    });
  }
  turns.release();
  EXPECT_EQ(done, 200'000);
  EXPECT_TRUE(turns.try_begin());
}

// Calls ended on other threads, as deliveries end receives: each runs alone, none is lost.
TEST(CallTurns, TurnsPassedBetweenThreadsNeverOverlap) {
  CallTurns turns;
  std::atomic<int> inside{0};
  std::atomic<int> finished{0};
  std::atomic<bool> overlap{false};
  constexpr int kCalls = 4000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls / 4; ++i) {
        turns.enqueue([&] {
          if (inside.fetch_add(1) != 0) overlap = true;
          std::thread([&] {
            inside.fetch_sub(1);
            turns.release();
            ++finished;  // last: the test may end once all are counted
          }).detach();
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  while (finished.load() < kCalls) std::this_thread::yield();
  EXPECT_FALSE(overlap.load());
}

}  // namespace
}  // namespace velm
