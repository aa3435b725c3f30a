// Blocking work that a task on a HoldingExecutor starts keeps the task's hold until it ends,
// wherever the engine moved the task's work: a served run that is cut must not give up its
// place while its tool still runs.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "common/holding_executor.hpp"
#include "common/runtime.hpp"
#include "react/engine/call_watch.hpp"
#include "react/engine/react_stream.hpp"

namespace velm::react::testing {
namespace {

using namespace std::chrono_literals;

// Each shape is run 25 times to meet different thread interleavings of the cut and the job.
constexpr int kRounds = 25;

// Wraps the job so it returns 0, then awaits run_blocking; the result is discarded.
asio::awaitable<int> blocking(UniqueJob job) {
  auto counted = [job = std::move(job)]() mutable {
    job();
    return 0;
  };
  auto running = run_blocking(std::move(counted));
  (void)co_await std::move(running);
  co_return 0;
}

// The job is moved out of the shared holder only when the stream body runs.
asio::awaitable<void> blocking_in_stream(std::shared_ptr<UniqueJob> job) { co_await blocking(std::move(*job)); }

// The shapes a run's work takes on its way to the blocking pool.
asio::awaitable<void> directly(UniqueJob job) { co_await blocking(std::move(job)); }

asio::awaitable<void> on_a_strand_made_around_it(UniqueJob job) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, blocking(std::move(job)), asio::use_awaitable);
}

asio::awaitable<void> inside_a_call_watch(UniqueJob job) {
  // Capturing by reference is sound because job lives in this coroutine's frame until the watched
  // call returns. The 60 s limit is longer than any wait in these tests.
  auto body = [&job](CallWatch&) { return blocking(std::move(job)); };
  co_await CallWatch::run<int>(steady_clock(), 60s, std::move(body));
}

asio::awaitable<void> inside_a_stream(UniqueJob job) {
  auto body = [job = std::make_shared<UniqueJob>(std::move(job))](ReactStream::Yield&) { return blocking_in_stream(job); };
  ReactStream stream(std::move(body));
  (void)co_await stream.next();
}

asio::awaitable<void> inside_a_call_watch_on_a_strand(UniqueJob job) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, inside_a_call_watch(std::move(job)), asio::use_awaitable);
}

struct Shape {
  const char* name;
  asio::awaitable<void> (*run)(UniqueJob);
};

class HeldWork : public ::testing::TestWithParam<Shape> {};

// Polls every 2 ms for up to 20 s; false means the condition never held.
bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST_P(HeldWork, ATaskCutWhileItsJobRunsKeepsItsHoldUntilTheJobEnds) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::promise<void> opening;  // dropped unset, it lets the job go too
    auto started = std::make_shared<std::promise<void>>();
    // The job reports that it has started, then blocks until opening is set (or dropped) or 60 s
    // pass.
    UniqueJob job = [opened = opening.get_future().share(), started] {
      started->set_value();
      opened.wait_for(60s);
    };
    // HoldingExecutor keeps a copy of hold. After the test resets its own reference, watched stays
    // alive only while some executor copy does.
    auto hold = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = hold;
    const HoldingExecutor executor(Runtime::instance().make_strand(), hold);
    asio::cancellation_signal cut;
    auto ended = std::make_shared<std::promise<void>>();
    // The handler fires however the task ends, whether cut or finished.
    asio::co_spawn(executor, GetParam().run(std::move(job)),
                   asio::bind_cancellation_slot(cut.slot(), [ended](std::exception_ptr) { ended->set_value(); }));
    ASSERT_EQ(started->get_future().wait_for(20s), std::future_status::ready);
    // The signal is emitted on the task's executor, where its slot is used.
    asio::post(executor, [&cut] { cut.emit(asio::cancellation_type::terminal); });
    ASSERT_EQ(ended->get_future().wait_for(20s), std::future_status::ready) << "the cut task went on";
    hold.reset();
    // The task has ended but the job is still blocked, so some copy of the executor must still
    // hold the int.
    EXPECT_FALSE(watched.expired()) << "let go while the job still ran";
    opening.set_value();
    // Once the job is let go, every remaining copy must be released within 20 s.
    EXPECT_TRUE(eventually([&] { return watched.expired(); })) << "kept after the job ended";
  }
}

// Each shape's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Shapes, HeldWork,
                         ::testing::Values(Shape{"Directly", directly}, Shape{"OnAStrandMadeAroundIt", on_a_strand_made_around_it},
                                           Shape{"InsideACallWatch", inside_a_call_watch},
                                           Shape{"InsideAStream", inside_a_stream},
                                           Shape{"InsideACallWatchOnAStrand", inside_a_call_watch_on_a_strand}),
                         [](const auto& info) { return std::string(info.param.name); });

asio::awaitable<asio::any_io_executor> current_executor() { co_return co_await asio::this_coro::executor; }

// True when the executor inside the watched body equals the one that called CallWatch::run.
asio::awaitable<bool> watched_body_runs_where_its_caller_does() {
  auto caller = co_await asio::this_coro::executor;
  auto body = [](CallWatch&) { return current_executor(); };
  asio::any_io_executor ran_on = co_await CallWatch::run<asio::any_io_executor>(steady_clock(), 60s, std::move(body));
  co_return ran_on == caller;
}

// A caller already on a strand, held or not, hands nothing over between strands.
TEST(HeldWork, ACallWatchRunsItsBodyOnTheCallersOwnStrand) {
  // A bare strand and a HoldingExecutor around a strand; both must see their body run on the same
  // executor.
  const std::pair<const char*, asio::any_io_executor> callers[] = {
      {"a strand", Runtime::instance().make_strand()},
      {"a held strand", HoldingExecutor(Runtime::instance().make_strand(), std::make_shared<int>(0))},
  };
  for (const auto& [name, executor] : callers) {
    SCOPED_TRACE(name);
    std::promise<bool> same;
    asio::co_spawn(executor, watched_body_runs_where_its_caller_does(), [&same](std::exception_ptr e, bool b) {
      same.set_value(!e && b);
    });
    auto answer = same.get_future();
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(answer.get());
  }
}

}  // namespace
}  // namespace velm::react::testing
