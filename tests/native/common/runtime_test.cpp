/*
 * Exercises run_blocking and the BlockingPool behind Runtime. It covers a job's value or exception
 * reaching the awaiting coroutine, what cancelling that coroutine does to a job that is queued or
 * already running, and whether the pool still serves work while every callback thread is blocked.
 * Coroutines run on strands from Runtime::instance(), and their outcomes reach the test thread
 * through std::promise. JobGate parks pool jobs until a test opens it, and eventually polls for
 * conditions that pool threads set.
 */
#include "common/runtime.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

namespace velm {
namespace {

using namespace std::chrono_literals;

// Spawns the task on a fresh strand and blocks the test thread until it ends. The handler
// dereferences the optional only when no exception came; otherwise done.get() rethrows that
// exception.
template <class T>
T run_to_end(asio::awaitable<T> task) {
  std::promise<T> promise;
  auto done = promise.get_future();
  asio::co_spawn(Runtime::instance().make_strand(), as_optional(std::move(task)),
                 [&](std::exception_ptr e, std::optional<T> value) {
                   if (e) promise.set_exception(e);
                   else promise.set_value(std::move(*value));
                 });
  // The handler captures promise by reference, so this wait must happen before the function
  // returns.
  return done.get();
}

TEST(Runtime, RunBlockingHandsBackTheJobsValueFromAnotherThread) {
  auto caller = std::this_thread::get_id();
  auto task = []() -> asio::awaitable<BlockingOutcome<std::thread::id>> {
    co_return co_await run_blocking([] { return std::this_thread::get_id(); });
  };
  auto outcome = run_to_end(task());
  ASSERT_TRUE(outcome);
  // The job ran on a pool thread, so its id differs from the test thread's.
  EXPECT_NE(*outcome, caller);
}

TEST(Runtime, AThrowingJobBecomesAnErrorText) {
  auto task = []() -> asio::awaitable<BlockingOutcome<int>> {
    co_return co_await run_blocking([]() -> int { throw std::runtime_error("boom"); });
  };
  auto outcome = run_to_end(task());
  ASSERT_FALSE(outcome);
  // The exception's what() text is kept behind a fixed prefix.
  EXPECT_EQ(outcome.error(), "blocking task failed: boom");
}

// The job stays blocked until release is set after the outcome is checked, so an outcome can
// arrive only if run_blocking completes on cancellation without waiting for the job.
TEST(Runtime, CancellingTheAwaiterDoesNotWaitForTheJob) {
  std::promise<void> release;
  auto released = release.get_future().share();
  asio::cancellation_signal cancel;
  std::promise<std::optional<BlockingOutcome<int>>> result;
  auto strand = Runtime::instance().make_strand();
  auto task = [released]() -> asio::awaitable<BlockingOutcome<int>> {
    auto job = [released] {
      released.wait();
      return 1;
    };
    co_return co_await run_blocking(std::move(job));
  };
  asio::co_spawn(strand, as_optional(task()), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, std::optional<BlockingOutcome<int>> r) {
                   result.set_value(std::move(r));
                 }));
  std::this_thread::sleep_for(20ms);  // let the job start; the outcome is the same either way
  // The signal is emitted on the coroutine's own strand, the same one its bound slot lives on.
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  auto outcome = *result.get_future().get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "blocking task was cancelled");
  // The parked pool thread is freed only after the outcome has been read, so the job cannot have
  // finished first.
  release.set_value();
}

// Polls every 5 ms. It returns true as soon as the condition holds, and false once the deadline
// passes with the condition still false.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A gate that jobs wait at, for 60 s at most, so none outlives the test.
class JobGate {
 public:
  // The returned job counts itself into arrived, then waits until open() or 60 s. It waits on its
  // own copy of the shared future, so it can outlive the gate.
  UniqueJob held(std::shared_ptr<std::atomic<int>> arrived) const {
    return [opened = opened_, arrived] {
      ++*arrived;
      opened.wait_for(60s);
    };
  }
  void open() {
    // exchange makes any later open() a no-op, because a second set_value on the promise would
    // throw.
    if (!std::exchange(open_, true)) opening_.set_value();
  }
  // Opening on destruction releases every held job even when an assertion ends the test early.
  ~JobGate() { open(); }

 private:
  std::promise<void> opening_;
  // Declared after opening_, so the promise already exists when this initializer runs.
  std::shared_future<void> opened_ = opening_.get_future().share();
  bool open_ = false;
};

// A task on a HoldingExecutor whose job is given up: its hold lasts as long as the job runs.
// Returns the task's outcome once it has ended.
BlockingOutcome<int> cancelled_holding(const WorkHold& hold, UniqueJob job, BlockingPool::Kind kind,
                                       const std::function<void()>& before_cancel = [] {}) {
  // The tests pass a shared_ptr<int> as hold and watch it through a weak_ptr, so its lifetime
  // shows which parts of the task still refer to the executor.
  asio::cancellation_signal cancel;
  std::promise<std::optional<BlockingOutcome<int>>> result;
  const HoldingExecutor executor(Runtime::instance().make_strand(), hold);
  auto task = [](UniqueJob job, BlockingPool::Kind kind) -> asio::awaitable<BlockingOutcome<int>> {
    // Wraps the void job so that it yields an int, as BlockingOutcome<int> needs.
    auto counted = [job = std::move(job)]() mutable {
      job();
      return 1;
    };
    co_return co_await run_blocking(std::move(counted), kind);
  };
  asio::co_spawn(executor, as_optional(task(std::move(job), kind)),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, std::optional<BlockingOutcome<int>> r) {
                   result.set_value(std::move(r));
                 }));
  // The hook runs between spawning and cancelling, for example to wait until the job has started.
  before_cancel();
  // Cancellation is posted to the same executor the task runs on.
  asio::post(executor, [&] { cancel.emit(asio::cancellation_type::terminal); });
  return *result.get_future().get();
}

// The job is parked at the gate when its awaiter is cancelled. The hold must stay alive while the
// job runs and be dropped after it ends.
TEST(Runtime, AStartedJobKeepsItsTasksHoldUntilItEndsThoughItsAwaiterLeft) {
  JobGate gate;
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto hold = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = hold;
  auto outcome = cancelled_holding(hold, gate.held(arrived), BlockingPool::Kind::Callback, [&] {
    // Cancels only once the job has really started.
    ASSERT_TRUE(eventually([&] { return *arrived == 1; }, 20s));
  });
  ASSERT_FALSE(outcome);
  // Drops the test's own reference, so after this watched lives only through whatever still holds
  // the executor.
  hold.reset();
  EXPECT_FALSE(watched.expired()) << "let go while the job still ran";
  gate.open();
  EXPECT_TRUE(eventually([&] { return watched.expired(); }, 20s)) << "kept after the job ended";
}

TEST(Runtime, AJobWhoseAwaiterGaveUpBeforeItsTurnNeverStarts) {
  // Every thread callbacks may hold is taken, one at a gate of its own: once that one is free,
  // the waiting callbacks run one after another on its thread, in order.
  BlockingPool& pool = Runtime::instance().blocking();
  JobGate first, rest;
  auto arrived = std::make_shared<std::atomic<int>>(0);
  pool.submit(first.held(arrived), BlockingPool::Kind::Callback);
  // Together with first, this parks max_callbacks jobs.
  for (std::size_t i = 1; i < pool.max_callbacks(); ++i) pool.submit(rest.held(arrived), BlockingPool::Kind::Callback);
  // Every callback thread is now taken, so the next callback can only queue.
  ASSERT_TRUE(eventually([&] { return *arrived == static_cast<int>(pool.max_callbacks()); }, 20s));

  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto hold = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = hold;
  // This job is still queued when the cancellation lands.
  auto outcome = cancelled_holding(hold, [ran] { *ran = true; }, BlockingPool::Kind::Callback);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "blocking task was cancelled");
  hold.reset();
  // The hold is let go at once rather than kept for a job that never runs.
  EXPECT_TRUE(watched.expired()) << "a job that never starts kept its task's hold";

  auto probed = std::make_shared<std::promise<void>>();
  // The probe queues behind the cancelled job. Once the probe has run, the cancelled job's turn
  // has passed.
  pool.submit([probed] { probed->set_value(); }, BlockingPool::Kind::Callback);
  // Frees one thread, which then works through the queue in order.
  first.open();
  ASSERT_EQ(probed->get_future().wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(*ran) << "the job ran after its awaiter had gone";
}

// 512 outer callbacks each submit an inner callback and block waiting for it. The inner callbacks
// must all still get threads, and plain work must run while all of them wait.
TEST(Runtime, FiveHundredTwelveCallbacksEachWaitingOnAnotherAllFinishAndLeaveWorkAThread) {
  constexpr int kWaiting = 512;
  BlockingPool& pool = Runtime::instance().blocking();
  JobGate inner_gate;
  auto inner_arrived = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kWaiting; ++i) {
    pool.submit(
        [&pool, inner = inner_gate.held(inner_arrived), finished]() mutable {
          std::promise<void> inner_done;
          auto done = inner_done.get_future();
          pool.submit(
              [inner = std::move(inner), inner_done = std::move(inner_done)]() mutable {
                inner();
                inner_done.set_value();
              },
              BlockingPool::Kind::Callback);
          // The outer job keeps its thread while it waits. It counts as finished only if its inner
          // job ran to the end within 60 s.
          if (done.wait_for(60s) == std::future_status::ready) ++*finished;
        },
        BlockingPool::Kind::Callback);
  }
  EXPECT_TRUE(eventually([&] { return *inner_arrived == kWaiting; }, 20s)) << *inner_arrived << " inner callbacks ran";
  auto worked = std::make_shared<std::promise<void>>();
  // Submitted with submit's default kind; it must find a thread although every callback is
  // blocked.
  pool.submit([worked] { worked->set_value(); });
  EXPECT_EQ(worked->get_future().wait_for(20s), std::future_status::ready) << "other work found no thread";
  inner_gate.open();
  // The 60 s waits inside the jobs make sure a failed run ends rather than hangs.
  EXPECT_TRUE(eventually([&] { return *finished == kWaiting; }, 30s)) << *finished << " finished";
}

}  // namespace
}  // namespace velm
