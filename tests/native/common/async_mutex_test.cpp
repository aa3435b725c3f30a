/*
 * Exercises AsyncMutex, a lock around a value that coroutines await through lock() and that
 * try_lock takes without waiting. try_lock gives an empty result while the lock is held, and a
 * guard that releases the lock when dropped. The tests cover refusal while held, first-come order
 * among waiters, and that a cancelled waiter neither takes the lock nor touches the value. Each
 * test uses the shared Runtime executor, with a strand to fix the order in which coroutines start.
 */
#include "common/async_mutex.hpp"

#include <chrono>
#include <future>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "common/runtime.hpp"

namespace velm {
namespace {

using namespace std::chrono_literals;
using Numbers = AsyncMutex<std::vector<int>>;

// Waits for the lock, appends through the guard, and releases the lock when the guard leaves scope
// at the end of the coroutine.
asio::awaitable<void> push_under_lock(Numbers& numbers, int value) {
  auto guard = co_await numbers.lock();
  guard->push_back(value);
}

TEST(AsyncMutex, TryLockFailsWhileHeldAndSucceedsAfterRelease) {
  Numbers numbers(Runtime::instance().executor());
  {
    auto held = numbers.try_lock();
    ASSERT_TRUE(held);
    (*held)->push_back(1);
    // A second try_lock while the first guard lives returns an empty result instead of blocking.
    EXPECT_FALSE(numbers.try_lock());
  }
  auto again = numbers.try_lock();
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, std::vector<int>{1});
}

TEST(AsyncMutex, WaitersGetTheLockInTheOrderTheyAsked) {
  Numbers numbers(Runtime::instance().executor());
  auto held = numbers.try_lock();
  ASSERT_TRUE(held);

  // One strand starts the lockers one after another, so they ask in that order.
  auto strand = Runtime::instance().make_strand();
  std::vector<std::future<void>> done;
  for (int i = 0; i < 5; ++i) done.push_back(asio::co_spawn(strand, push_under_lock(numbers, i), asio::use_future));
  // Every locker is waiting once a job posted after them has run on the strand.
  std::promise<void> queued;
  asio::post(strand, [&] { queued.set_value(); });
  // Blocks the test thread until the strand has run every earlier job, so all five lockers are
  // queued on the mutex before the release.
  queued.get_future().wait();

  // Dropping the held guard hands the lock to the first waiter, and each waiter passes it on in
  // turn, giving 0, 1, 2, 3, 4.
  held.reset();
  for (auto& d : done) ASSERT_EQ(d.wait_for(5s), std::future_status::ready);
  auto after = numbers.try_lock();
  ASSERT_TRUE(after);
  EXPECT_EQ(**after, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncMutex, CancellingAWaitingLockerLeavesTheLockAlone) {
  Numbers numbers(Runtime::instance().executor());
  auto held = numbers.try_lock();
  ASSERT_TRUE(held);

  auto strand = Runtime::instance().make_strand();
  asio::cancellation_signal cancel;
  auto done = asio::co_spawn(strand, push_under_lock(numbers, 1), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // Posting the cancel to the same strand makes it run after the coroutine has started waiting on
  // the lock.
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });

  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  // The cancelled wait reaches the future as a system_error. The lock is still owned by held, and
  // the vector stays empty because push_back never ran.
  EXPECT_THROW(done.get(), boost::system::system_error);
  EXPECT_FALSE(numbers.try_lock());
  held.reset();
  auto after = numbers.try_lock();
  ASSERT_TRUE(after);
  EXPECT_TRUE((*after)->empty());
}

}  // namespace
}  // namespace velm
