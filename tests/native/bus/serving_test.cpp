// The serving loop: plain and streamed answers, what gets no reply, the start rules, and a
// wrapper's release, against the query client on one local session.
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "bus/query.hpp"
#include "bus/queryable.hpp"
#include "bus/reply.hpp"
#include "local_session.hpp"
#include "run_task.hpp"

namespace velm::bus {
namespace {

using namespace std::chrono_literals;

// Uppercases each byte, casting to unsigned char first so that bytes above 127 do not reach
// std::toupper as negative values; for example "hello" becomes "HELLO", and the coroutine never
// fails.
asio::awaitable<Result<std::string, ZenohError>> upper(std::string request) {
  for (char& c : request) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  co_return request;
}

// Wraps the synchronous run() in a coroutine so that run_task can drive it on the runtime; the
// Result that run() gives back is passed through unchanged.
asio::awaitable<Result<void, ZenohError>> start(QueryableWrapper& wrapper) { co_return wrapper.run(); }

// Everything a streamed query yields, read to its end.
struct Streamed {
  // Good replies, in the order the stream yielded them.
  std::vector<std::string> texts;
  // The display text of each error item, in arrival order.
  std::vector<std::string> errors;
};

// Takes the stream by value, so the coroutine owns it until the end is reached; the loop stops
// when next() yields an empty optional, and each item is either a reply text or a ZenohError.
asio::awaitable<Streamed> read_all(ReplyStream stream) {
  Streamed out;
  while (auto item = co_await stream.next()) {
    if (auto* text = std::get_if<std::string>(&*item)) out.texts.push_back(*text);
    else out.errors.push_back(std::get<ZenohError>(*item).display());
  }
  co_return out;
}

// Each test gets its own local session. Because wrappers_ is declared after session_, the wrappers
// are destroyed before the session they were declared on.
class Serving : public ::testing::Test {
 protected:
  // Wrappers live in a deque because emplace_back there keeps earlier references valid, which
  // matters since tests hold several wrappers at once; a failed init throws with its display text
  // so the test fails with the cause.
  QueryableWrapper& declare(const std::string& topic) {
    QueryableWrapper& wrapper = wrappers_.emplace_back(topic);
    auto declared = wrapper.init(session_);
    if (!declared) throw std::runtime_error(declared.error().display());
    return wrapper;
  }

  // Because ASSERT_TRUE sits inside a void helper, a failed start returns only from this helper
  // and not from the test body.
  void serve(QueryableWrapper& wrapper) { ASSERT_TRUE(run_task(start(wrapper))); }

  // One request that expects a single reply, with 5s as the default timeout.
  Result<std::string, ZenohError> ask(const std::string& topic, const std::string& text,
                                      std::chrono::milliseconds timeout = 5s) {
    return run_task(Query::with_session(topic, session_).query_with_timeout(text, timeout));
  }

  // Opens a stream channel and reads it to its end on the calling thread; a failure to open throws
  // instead of returning an empty result.
  Streamed stream(const std::string& topic, const std::string& text) {
    auto opened = run_task(Query::with_session(topic, session_).stream_channel(text));
    if (!opened) throw std::runtime_error(opened.error().display());
    return run_task(read_all(std::move(*opened)));
  }

  Session session_ = open_local_session();
  std::deque<QueryableWrapper> wrappers_;
};

// The plain handler's single answer also serves a streamed query, which yields exactly one text.
TEST_F(Serving, PlainHandlerAnswersEachQueryOnce) {
  QueryableWrapper& wrapper = declare("s/plain");
  wrapper.set_handler(&upper);
  serve(wrapper);
  auto reply = ask("s/plain", "hello");
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(*reply, "HELLO");
  const Streamed all = stream("s/plain", "again");
  EXPECT_EQ(all.texts, std::vector<std::string>{"AGAIN"});
}

// Both a coroutine handler and a blocking handler are set here, and the answers show the one set
// last is used. An error from the handler is wrapped, so "boom" reaches the client as "Query
// error: Handler error: Query error: boom".
TEST_F(Serving, ABlockingHandlerAnswersAndItsErrorIsTheErrorReply) {
  QueryableWrapper& wrapper = declare("s/blocking");
  wrapper.set_handler(&upper);
  wrapper.set_blocking_handler([](std::string request) -> Result<std::string, ZenohError> {
    if (request == "fail") return err(ZenohError::query("boom"));
    return request + "!";
  });
  serve(wrapper);
  EXPECT_EQ(ask("s/blocking", "a").value_or("none"), "a!");  // the handler set last
  auto failed = ask("s/blocking", "fail");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Query error: Handler error: Query error: boom");
  EXPECT_EQ(ask("s/blocking", "b").value_or("none"), "b!");
}

// The counter is atomic because the handler runs on the runtime, not on the test thread.
TEST_F(Serving, UnreadableRequestsGetNoReplyAndServingGoesOn) {
  std::atomic<int> calls{0};
  QueryableWrapper& wrapper = declare("s/unreadable");
  wrapper.set_handler([&calls](std::string request) -> asio::awaitable<Result<std::string, ZenohError>> {
    ++calls;
    co_return request;
  });
  serve(wrapper);
  const Query query = Query::with_session("s/unreadable", session_);
  // Raw bytes sent without the bus framing; the collected result has neither a good reply nor an
  // error, which means no reply at all was sent.
  const std::vector<std::uint8_t> not_a_bus_payload = {1, 2, 3};
  auto collected = run_task(query.query_internal_bytes(not_a_bus_payload, 2s));
  ASSERT_TRUE(collected);
  EXPECT_FALSE(collected->good);
  EXPECT_FALSE(collected->first_error);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(ask("s/unreadable", "next").value_or("none"), "next");
}

// With no handler set, the query is answered by nothing and the client only reports "No replies
// received" once its 2s timeout ends.
TEST_F(Serving, WithoutHandlersQueriesAreReleasedUnanswered) {
  serve(declare("s/none"));
  auto reply = ask("s/none", "x", 2s);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().display().starts_with("Query error: No replies received")) << reply.error().display();
}

// When both handlers are set, a streamed query gets the stream handler's three chunks, each with
// the request appended.
TEST_F(Serving, TheStreamHandlerWinsOverThePlainOne) {
  QueryableWrapper& wrapper = declare("s/both");
  wrapper.set_handler(&upper);
  wrapper.set_stream_handler([](std::string request, ReplySender sender) {
    for (const char* chunk : {"a", "b", "c"}) EXPECT_TRUE(sender.send_blocking(chunk + request));
  });
  serve(wrapper);
  EXPECT_EQ(stream("s/both", "!").texts, (std::vector<std::string>{"a!", "b!", "c!"}));
}

// The sends after the failure have their results ignored; the stream yields only "a" and then the
// wrapped error, so "b" never reaches the reader.
TEST_F(Serving, AFailureEndsTheStreamWithAnErrorReply) {
  QueryableWrapper& wrapper = declare("s/failure");
  wrapper.set_stream_handler([](std::string, ReplySender sender) {
    for (StreamReply item : {StreamReply("a"), StreamReply(StreamFailure{"Query error: boom"}), StreamReply("b")}) {
      (void)sender.send_blocking(std::move(item));
    }
  });
  serve(wrapper);
  const Streamed all = stream("s/failure", "x");
  EXPECT_EQ(all.texts, std::vector<std::string>{"a"});
  EXPECT_EQ(all.errors, std::vector<std::string>{"Query error: Stream handler error: Query error: boom"});
  // The single-reply client takes the good reply and skips the error.
  EXPECT_EQ(ask("s/failure", "x").value_or("none"), "a");
}

// The handler's sends have to proceed while the reader consumes, and all 1000 chunks arrive in the
// order they were sent.
TEST_F(Serving, RepliesFlowWhileTheHandlerRuns) {
  constexpr int kChunks = 1000;  // many more than the reader takes at once
  QueryableWrapper& wrapper = declare("s/many");
  wrapper.set_stream_handler([](std::string, ReplySender sender) {
    for (int i = 0; i < kChunks; ++i) EXPECT_TRUE(sender.send_blocking(std::to_string(i)));
  });
  serve(wrapper);
  const Streamed all = stream("s/many", "x");
  ASSERT_EQ(all.texts.size(), static_cast<std::size_t>(kChunks));
  for (int i = 0; i < kChunks; ++i) ASSERT_EQ(all.texts[i], std::to_string(i));
}

// The handler returns as soon as it has spawned its writers. The mutex guards the writers vector
// between the handler thread and the join below.
TEST_F(Serving, CopiesOfASenderWriteFromSeveralThreadsEachInItsOwnOrder) {
  constexpr int kThreads = 4;
  constexpr int kChunks = 200;
  std::mutex mutex;
  std::vector<std::thread> writers;
  QueryableWrapper& wrapper = declare("s/copies");
  wrapper.set_stream_handler([&](std::string, ReplySender sender) {
    // The copies go to threads of their own; the stream ends when the last one is gone.
    std::lock_guard lock(mutex);
    for (int t = 0; t < kThreads; ++t) {
      // Each thread holds its own copy of the sender, so the stream stays open until every copy is
      // destroyed.
      writers.emplace_back([sender, t] {
        for (int i = 0; i < kChunks; ++i) EXPECT_TRUE(sender.send_blocking(std::to_string(t) + ":" + std::to_string(i)));
      });
    }
  });
  serve(wrapper);
  const Streamed all = stream("s/copies", "x");
  {
    std::lock_guard lock(mutex);
    for (std::thread& writer : writers) writer.join();
  }
  EXPECT_TRUE(all.errors.empty());
  // next[t] is the index thread t is expected to send next, so interleaving across threads is
  // allowed but any reordering within one thread fails.
  std::vector<int> next(kThreads, 0);
  for (const std::string& text : all.texts) {
    const int t = std::stoi(text.substr(0, text.find(':')));
    ASSERT_EQ(text, std::to_string(t) + ":" + std::to_string(next[t])) << "out of order";
    ++next[t];
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kChunks));
}

// The handler stores the sender and returns at once; the query must stay open as long as the
// stored sender lives.
TEST_F(Serving, AKeptSenderHoldsItsQueryOpenUntilReleased) {
  std::mutex mutex;
  std::optional<ReplySender> kept;
  QueryableWrapper& wrapper = declare("s/kept");
  wrapper.set_stream_handler([&](std::string, ReplySender sender) {
    std::lock_guard lock(mutex);
    kept.emplace(std::move(sender));
  });
  serve(wrapper);
  auto opened = run_task(Query::with_session("s/kept", session_).stream_channel("x"));
  ASSERT_TRUE(opened);
  // The read runs concurrently and hands back a future, so the test can check whether the stream
  // has ended yet.
  auto reading = spawn_task(read_all(std::move(*opened)));
  // Polls for up to 500 × 10ms = 5s until the handler has stored the sender.
  for (int i = 0; i < 500; ++i) {
    std::lock_guard lock(mutex);
    if (kept) break;
    std::this_thread::sleep_for(10ms);
  }
  std::optional<ReplySender> sender;
  {
    std::lock_guard lock(mutex);
    sender = std::move(kept);
  }
  ASSERT_TRUE(sender);
  EXPECT_TRUE(sender->send_blocking(std::string("late")));  // from a thread of its own
  // Still open after 100ms, because one copy of the sender is alive.
  EXPECT_EQ(reading.wait_for(100ms), std::future_status::timeout);
  // Dropping the last copy ends the stream, and the read then completes with only "late".
  sender.reset();
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reading.get().texts, std::vector<std::string>{"late"});
}

TEST_F(Serving, QueriesWaitForTheOneBeingHandledAndKeepTheirOrder) {
  std::mutex mutex;
  std::vector<std::string> handled;
  QueryableWrapper& wrapper = declare("s/order");
  // Each request waits 50ms before it is recorded, so later queries arrive while an earlier one is
  // still being handled.
  wrapper.set_handler([&](std::string request) -> asio::awaitable<Result<std::string, ZenohError>> {
    asio::steady_timer pause(co_await asio::this_coro::executor, 50ms);
    co_await pause.async_wait(asio::use_awaitable);
    std::lock_guard lock(mutex);
    handled.push_back(request);
    co_return request;
  });
  serve(wrapper);
  const Query query = Query::with_session("s/order", session_);
  // Sent from this thread one after the other, so they arrive in this order; the first is still
  // being handled when the others come.
  std::vector<std::future<Result<std::string, ZenohError>>> replies;
  for (const char* text : {"1", "2", "3"}) {
    auto done = std::make_shared<std::promise<Result<std::string, ZenohError>>>();
    replies.push_back(done->get_future());
    // A nullopt timeout sends the request with no deadline of its own.
    ASSERT_TRUE(query.send_request(text, std::nullopt, [done](auto outcome) { done->set_value(std::move(outcome)); }));
  }
  // Reply i carries request i + 1 ("1", "2", "3").
  for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i].get().value_or(""), std::to_string(i + 1));
  EXPECT_EQ(handled, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(Serving, StartRules) {
  QueryableWrapper& wrapper = declare("s/rules");
  serve(wrapper);
  // A second start after serving has begun fails with "Not connected", which shows that run()
  // consumed the declaration.
  EXPECT_EQ(run_task(start(wrapper)).error().display(), "Not connected");
  ASSERT_TRUE(wrapper.init(session_));
  // A fresh init on a wrapper that is still serving fails with "Already started", and that failed
  // start drops the new declaration, so the next start reports "Not connected" again.
  EXPECT_EQ(run_task(start(wrapper)).error().display(), "Already started");
  EXPECT_EQ(run_task(start(wrapper)).error().display(), "Not connected");  // that declaration was released

  Callable callable(QueryableWrapper("s/callable").with_handler(&upper), session_);
  EXPECT_TRUE(callable.init_and_run());
  EXPECT_EQ(callable.init_and_run().error().display(), "Already started");

  // The '?' in the key makes init_and_run fail. Both attempts fail the same way and leave the
  // Callable unstarted, so a failed start does not count as started.
  Callable bad(QueryableWrapper("s/bad?key").with_handler(&upper), session_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto started = bad.init_and_run();
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().display().starts_with("Query error: ")) << started.error().display();
    EXPECT_FALSE(bad.started());
  }
}

TEST_F(Serving, ReleasingAServingWrapperStopsAnswering) {
  QueryableWrapper& wrapper = declare("s/released");
  wrapper.set_handler(&upper);
  serve(wrapper);
  ASSERT_EQ(ask("s/released", "x").value_or(""), "X");
  // Destroying the wrappers stops serving, and a query afterwards gets no reply within its 500ms.
  wrappers_.clear();
  auto reply = ask("s/released", "x", 500ms);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().display().starts_with("Query error: No replies received"));
}

TEST_F(Serving, ReleasingAStreamingWrapperEndsTheStreamAndFailsTheRunningHandlersSends) {
  std::promise<void> sent_first;
  std::promise<void> released;
  std::promise<bool> second_sent;
  QueryableWrapper& wrapper = declare("s/stopped");
  // The handler captures the promises by reference; the test waits on second_sent before it
  // returns, so the handler is done with them before they go out of scope.
  wrapper.set_stream_handler([&](std::string, ReplySender sender) {
    EXPECT_TRUE(sender.send_blocking(std::string("first")));
    sent_first.set_value();
    (void)released.get_future().wait_for(5s);
    second_sent.set_value(sender.send_blocking(std::string("second")));
  });
  serve(wrapper);
  auto opened = run_task(Query::with_session("s/stopped", session_).stream_channel("x"));
  ASSERT_TRUE(opened);
  auto reading = spawn_task(read_all(std::move(*opened)));
  ASSERT_EQ(sent_first.get_future().wait_for(5s), std::future_status::ready);
  wrappers_.clear();
  // The read finishes while the handler is still blocked, so releasing the wrapper ends the stream
  // without waiting for the handler.
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);  // while the handler still runs
  EXPECT_EQ(reading.get().texts, std::vector<std::string>{"first"});
  released.set_value();
  auto second = second_sent.get_future();
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  // After the release, the handler's next send reports failure.
  EXPECT_FALSE(second.get());
  EXPECT_FALSE(ask("s/stopped", "x", 500ms));
}

// The server ends the stream at the deadline its querier named, as the querier's own time-out
// comes: whichever is first, the reader is told of the time-out after the two replies.
TEST_F(Serving, AStreamCutAtItsDeadlineEndsWithTheTimeOut) {
  // 40 streams are cut at the same 300ms deadline, so that the two ways a stream can end race in
  // many rounds.
  constexpr int kRounds = 40;  // each on a queryable of its own, its handler stalled till the end
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int round = 0; round < kRounds; ++round) {
    QueryableWrapper& wrapper = declare("s/cut/" + std::to_string(round));
    // The handler captures the shared_future by value, so each handler keeps its own copy valid
    // however long it runs.
    wrapper.set_stream_handler([released](std::string, ReplySender sender) {
      (void)sender.send_blocking(std::string_view("a"));
      (void)sender.send_blocking(std::string_view("b"));
      (void)released.wait_for(30s);
    });
    serve(wrapper);
  }
  std::vector<std::future<Streamed>> reads;
  for (int round = 0; round < kRounds; ++round) {
    auto opened = Query::with_session("s/cut/" + std::to_string(round), session_).open_stream("x", 300ms);
    ASSERT_TRUE(opened);
    reads.push_back(spawn_task(read_all(std::move(*opened))));
  }
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(reads[round].wait_for(10s), std::future_status::ready);
    const Streamed got = reads[round].get();
    EXPECT_EQ(got.texts, (std::vector<std::string>{"a", "b"})) << "round " << round;
    // In every round the two replies come first and the time-out error comes last, whether the
    // server's cut or the client's time-out arrives first.
    EXPECT_EQ(got.errors, std::vector<std::string>{"Operation timed out"}) << "round " << round;
  }
  // Unblocks the stalled handlers, so they return instead of waiting out their 30s.
  release.set_value();
}

TEST_F(Serving, RepliesWaitInTheStreamForAnUnreadingConsumerAndKeepTheirOrder) {
  // Every reply must be accepted by send_blocking even though the consumer has not read any yet.
  constexpr int kReplies = 40;  // every one sent before the first is read
  std::atomic<int> sent{0};
  QueryableWrapper& wrapper = declare("s/unread");
  wrapper.set_stream_handler([&sent](std::string, ReplySender sender) {
    for (int i = 0; i < kReplies; ++i) {
      EXPECT_TRUE(sender.send_blocking(std::to_string(i)));
      ++sent;
    }
  });
  serve(wrapper);
  auto opened = run_task(Query::with_session("s/unread", session_).stream_channel("x"));
  ASSERT_TRUE(opened);
  // Waits up to 5s for the handler to finish all 40 sends before anything is read.
  for (int i = 0; i < 500 && sent.load() < kReplies; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(sent.load(), kReplies);
  const Streamed all = run_task(read_all(std::move(*opened)));
  ASSERT_EQ(all.texts.size(), static_cast<std::size_t>(kReplies));
  for (int i = 0; i < kReplies; ++i) EXPECT_EQ(all.texts[i], std::to_string(i));
}

}  // namespace
}  // namespace velm::bus
