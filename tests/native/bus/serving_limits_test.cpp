// Serving that never works for queriers who left and never lets queries pile up: the queue's
// bound, the querier's deadline, and the cancel notice of a dropped stream.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "bus/query.hpp"
#include "bus/queryable.hpp"
#include "bus/pool_serving.hpp"
#include "bus/serving.hpp"
#include "local_session.hpp"
#include "run_task.hpp"

namespace velm::bus {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = Result<std::string, ZenohError>;

asio::awaitable<Result<void, ZenohError>> start(QueryableWrapper& wrapper) { co_return wrapper.run(); }

// Waits on the runtime until the flag is set, so the handler holds its query meanwhile.
asio::awaitable<void> until_set(const std::atomic<bool>& flag) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (!flag.load()) {
    pause.expires_after(5ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within = 10s) {
  const auto until = Clock::now() + within;
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A stream handler that sends until its sends fail, telling how many went out.
struct EndlessStreams {
  std::atomic<int> ended{0};
  std::atomic<int> running{0};

  StreamHandler handler() {
    return [this](std::string request, ReplySender sender) {
      ++running;
      for (int i = 0; i < 200'000 && sender.send_blocking(request + ":" + std::to_string(i)); ++i) {
        std::this_thread::sleep_for(1ms);
      }
      --running;
      ++ended;
    };
  }
};

// Holds every blocking-pool thread that callbacks may take, until released. A serving loop just
// started may still hold one for a moment: those are taken as they come free.
class CallbackThreadsHeld {
 public:
  CallbackThreadsHeld() {
    BlockingPool& pool = Runtime::instance().blocking();
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    for (std::size_t held = 0; held < pool.max_callbacks() && std::chrono::steady_clock::now() < give_up;) {
      if (pool.try_submit_callback([gate = gate_] { gate.wait(); })) {
        ++held;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
  }
  CallbackThreadsHeld(const CallbackThreadsHeld&) = delete;
  CallbackThreadsHeld& operator=(const CallbackThreadsHeld&) = delete;
  ~CallbackThreadsHeld() { release(); }

  void release() {
    if (!std::exchange(released_, true)) open_.set_value();
  }

 private:
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
  bool released_ = false;
};

class ServingLimits : public ::testing::Test {
 protected:
  QueryableWrapper& serve(const std::string& topic) {
    QueryableWrapper& wrapper = wrappers_.emplace_back(topic);
    if (auto declared = wrapper.init(session_); !declared) throw std::runtime_error(declared.error().display());
    return wrapper;
  }
  void run(QueryableWrapper& wrapper) { ASSERT_TRUE(run_task(start(wrapper))); }

  // A plain handler held on its first query until release_ is set; it records what it handles.
  QueryableWrapper& held_queryable(const std::string& topic) {
    QueryableWrapper& wrapper = serve(topic);
    wrapper.set_handler([this](std::string request) -> asio::awaitable<Outcome> {
      {
        std::lock_guard lock(mutex_);
        handled_.push_back(request);
      }
      co_await until_set(release_);
      co_return request;
    });
    run(wrapper);
    return wrapper;
  }

  // A query on a new queryable that serves every query with an endless stream.
  Query endless_streams(const std::string& topic, EndlessStreams& streams) {
    QueryableWrapper& wrapper = serve(topic);
    wrapper.set_stream_handler(streams.handler());
    run(wrapper);
    return Query::with_session(topic, session_);
  }

  std::future<Outcome> send(const std::string& topic, const std::string& text, std::chrono::milliseconds timeout) {
    auto done = std::make_shared<std::promise<Outcome>>();
    auto outcome = done->get_future();
    auto sent = Query::with_session(topic, session_).send_request(text, timeout, [done](Outcome o) { done->set_value(std::move(o)); });
    if (!sent) throw std::runtime_error(sent.error().display());
    return outcome;
  }

  std::vector<std::string> handled() {
    std::lock_guard lock(mutex_);
    return handled_;
  }

  Session session_ = open_local_session();
  std::deque<QueryableWrapper> wrappers_;
  std::atomic<bool> release_{false};
  std::mutex mutex_;
  std::vector<std::string> handled_;
};

// Which queries are turned away depends on their order of arrival; how many does not.
TEST_F(ServingLimits, QueriesPastTheBoundAreTurnedAwayAtOnce) {
  constexpr std::size_t kOver = 20;
  held_queryable("l/busy");
  std::vector<std::future<Outcome>> sent;
  sent.push_back(send("l/busy", "held", 20s));
  ASSERT_TRUE(eventually([this] { return !handled().empty(); }));
  for (std::size_t i = 0; i < QueryQueue::kBound + kOver; ++i) sent.push_back(send("l/busy", std::to_string(i), 20s));
  const auto ready = [&sent] {
    return static_cast<std::size_t>(std::ranges::count_if(
        sent, [](const std::future<Outcome>& f) { return f.wait_for(0s) == std::future_status::ready; }));
  };
  ASSERT_TRUE(eventually([&] { return ready() == kOver; }, 5s));
  release_.store(true);
  std::size_t busy = 0;
  for (auto& outcome : sent) {
    const Outcome got = outcome.get();
    if (got) continue;
    EXPECT_EQ(got.error().display(), "Query error: server busy: 256 queries waiting");
    ++busy;
  }
  EXPECT_EQ(busy, kOver);
  EXPECT_EQ(handled().size(), QueryQueue::kBound + 1);
}

// A full inbox of queries whose queriers gave up takes live ones: it lets the dead ones go.
TEST_F(ServingLimits, QueriesWhoseQueriersGaveUpLeaveTheFullInboxToLiveOnes) {
  constexpr std::size_t kLive = 10;
  held_queryable("l/expired");
  auto held = send("l/expired", "held", 30s);
  ASSERT_TRUE(eventually([this] { return !handled().empty(); }));
  std::vector<std::future<Outcome>> dead;
  for (std::size_t i = 0; i < QueryQueue::kBound; ++i) dead.push_back(send("l/expired", "dead", 100ms));
  for (auto& outcome : dead) EXPECT_FALSE(outcome.get());  // each querier's own time-out
  std::vector<std::future<Outcome>> live;
  for (std::size_t i = 0; i < kLive; ++i) live.push_back(send("l/expired", "live" + std::to_string(i), 30s));
  release_.store(true);
  for (std::size_t i = 0; i < kLive; ++i) {
    const Outcome got = live[i].get();
    EXPECT_EQ(got ? *got : got.error().display(), "live" + std::to_string(i));
  }
  EXPECT_EQ(held.get().value_or(""), "held");
  EXPECT_EQ(handled().size(), kLive + 1);  // none of the dead ones
}

TEST_F(ServingLimits, QueriesThatFindEveryCallbackThreadTakenAreToldSoAtOnce) {
  const std::string busy = "Query error: " + std::string(kNoThreadFree);
  QueryableWrapper& plain = serve("l/crowded/plain");
  plain.set_blocking_handler([](std::string request) -> Outcome { return request; });
  run(plain);
  EndlessStreams streams;
  const Query streamed = endless_streams("l/crowded/stream", streams);
  CallbackThreadsHeld held;
  const auto asked = Clock::now();
  const Outcome refused = send("l/crowded/plain", "x", 20s).get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), busy);
  {
    auto opened = streamed.open_stream("x", 20s);
    ASSERT_TRUE(opened);
    auto first = run_task(opened->next());
    ASSERT_TRUE(first);
    ASSERT_TRUE(std::holds_alternative<ZenohError>(*first));
    EXPECT_EQ(std::get<ZenohError>(*first).display(), busy);
  }
  EXPECT_LT(Clock::now() - asked, 10s) << "told only at the querier's deadline";
  held.release();
  // The held callbacks give their threads back as they end; until then the answer is still busy.
  EXPECT_TRUE(eventually([&] { return send("l/crowded/plain", "y", 20s).get().value_or("") == "y"; }));
  EXPECT_EQ(streams.ended.load(), 0);
}

TEST_F(ServingLimits, AQueryWhoseQuerierGaveUpIsNotHandled) {
  held_queryable("l/late");
  auto first = send("l/late", "first", 20s);
  ASSERT_TRUE(eventually([this] { return !handled().empty(); }));
  auto late = send("l/late", "late", 200ms);
  EXPECT_FALSE(late.get());  // the querier's own time-out
  // The server counts that time-out from the query's arrival, which a loaded machine may delay
  // a little: a second later it has passed there too, and the query must go unhandled.
  std::this_thread::sleep_for(1s);
  release_.store(true);
  EXPECT_EQ(first.get().value_or(""), "first");
  EXPECT_EQ(send("l/late", "next", 5s).get().value_or(""), "next");
  EXPECT_EQ(handled(), (std::vector<std::string>{"first", "next"}));
}

TEST_F(ServingLimits, AStreamEndsAtItsQueriersDeadline) {
  EndlessStreams streams;
  const Query query = endless_streams("l/deadline", streams);
  auto opened = query.open_stream("x", 300ms);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(eventually([&] { return streams.ended.load() == 1; }, 3s));
  {
    auto next = query.open_stream("y", 5s);
    ASSERT_TRUE(next);
    auto first = run_task(next->next());
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<std::string>(*first), "y:0");
  }
  // Dropped, the second stream ends too, before the handler's counters go out of scope.
  ASSERT_TRUE(eventually([&] { return streams.ended.load() == 2; }, 3s));
}

TEST_F(ServingLimits, EachStreamDroppedEarlyFreesTheQueryableAtOnce) {
  EndlessStreams streams;
  const Query query = endless_streams("l/dropped", streams);
  for (int round = 0; round < 30; ++round) {
    const auto started = Clock::now();
    {
      auto opened = query.open_stream(std::to_string(round), 20s);
      ASSERT_TRUE(opened);
      for (int i = 0; i < 3; ++i) {
        auto item = run_task(opened->next());
        ASSERT_TRUE(item);
        ASSERT_EQ(std::get<std::string>(*item), std::to_string(round) + ":" + std::to_string(i));
      }
    }
    ASSERT_TRUE(eventually([&] { return streams.ended.load() == round + 1; }, 3s)) << "round " << round;
    EXPECT_LT(Clock::now() - started, 3s);
  }
}

// Streams dropped by their querier while they waited behind a held one, as many as may wait:
// none reaches the handler, and the stream after them is served at once.
TEST_F(ServingLimits, StreamsDroppedWhileQueuedStartNoHandler) {
  struct Seen {
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
  };
  auto seen = std::make_shared<Seen>();
  QueryableWrapper& wrapper = serve("l/queued");
  wrapper.set_stream_handler([seen](std::string request, ReplySender sender) {
    ++seen->started;
    while (request == "held" && !seen->release.load()) std::this_thread::sleep_for(5ms);
    for (int i = 0; sender.send_blocking(std::string_view(request)) && request != "held" && request != "next"; ++i) {
      if (i == 20'000) return;
      std::this_thread::sleep_for(1ms);
    }
  });
  run(wrapper);
  const Query query = Query::with_session("l/queued", session_);
  auto held = query.open_stream("held", 30s);
  ASSERT_TRUE(held);
  ASSERT_TRUE(eventually([&] { return seen->started.load() == 1; }));
  for (std::size_t n = 0; n < QueryQueue::kBound; ++n) ASSERT_TRUE(query.open_stream(std::to_string(n), 30s));
  seen->release.store(true);
  auto first = run_task(held->next());
  ASSERT_TRUE(first && std::holds_alternative<std::string>(*first));
  const auto asked = Clock::now();
  bool served = false;
  // Until the held stream's end is seen, the queue may still be full: that answer is "busy".
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    auto next = query.open_stream("next", 5s);
    ASSERT_TRUE(next);
    auto item = run_task(next->next());
    served = item && std::holds_alternative<std::string>(*item);
  }
  EXPECT_TRUE(served);
  EXPECT_LT(Clock::now() - asked, 3s);
  EXPECT_EQ(seen->started.load(), 2);
}

TEST(StreamEnd, AQueriersDeadlineCountsUpToTheServersBound) {
  const auto now = Clock::now();
  EXPECT_EQ(stream_end(std::nullopt, now), now + kKeptSenderLimit);
  EXPECT_EQ(stream_end(now + 5s, now), now + 5s);
  EXPECT_EQ(stream_end(now - 1s, now), now - 1s);
  EXPECT_EQ(stream_end(now + std::chrono::milliseconds(999'999'999'999), now), now + kLongestStreamDeadline);
}

}  // namespace
}  // namespace velm::bus
