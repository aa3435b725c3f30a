#include "common/runtime.hpp"

#include <chrono>
#include <future>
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

template <class T>
T run_to_end(asio::awaitable<T> task) {
  std::promise<T> promise;
  auto done = promise.get_future();
  asio::co_spawn(Runtime::instance().make_strand(), as_optional(std::move(task)),
                 [&](std::exception_ptr e, std::optional<T> value) {
                   if (e) promise.set_exception(e);
                   else promise.set_value(std::move(*value));
                 });
  return done.get();
}

TEST(Runtime, RunBlockingHandsBackTheJobsValueFromAnotherThread) {
  auto caller = std::this_thread::get_id();
  auto task = []() -> asio::awaitable<BlockingOutcome<std::thread::id>> {
    co_return co_await run_blocking([] { return std::this_thread::get_id(); });
  };
  auto outcome = run_to_end(task());
  ASSERT_TRUE(outcome);
  EXPECT_NE(*outcome, caller);
}

TEST(Runtime, AThrowingJobBecomesAnErrorText) {
  auto task = []() -> asio::awaitable<BlockingOutcome<int>> {
    co_return co_await run_blocking([]() -> int { throw std::runtime_error("boom"); });
  };
  auto outcome = run_to_end(task());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "blocking task failed: boom");
}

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
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  auto outcome = *result.get_future().get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "blocking task was cancelled");
  release.set_value();
}

}  // namespace
}  // namespace velm
