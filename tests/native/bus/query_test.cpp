// The query client against queryables served on the same local session.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "bus/caller.hpp"
#include "bus/query.hpp"
#include "bus/queryable.hpp"
#include "local_session.hpp"
#include "run_task.hpp"

namespace velm::bus {
namespace {

using namespace std::chrono_literals;

// Each handler ignores the request text; fail_boom answers with the query error "boom".
asio::awaitable<Result<std::string, ZenohError>> answer_pong(std::string) { co_return std::string("pong"); }
asio::awaitable<Result<std::string, ZenohError>> answer_ping(std::string) { co_return std::string("ping"); }
asio::awaitable<Result<std::string, ZenohError>> fail_boom(std::string) { co_return err(ZenohError::query("boom")); }

class QueryClient : public ::testing::Test {
 protected:
  // Declares and starts serving on the topic; serving lasts as long as the test.
  void serve(const std::string& topic, QueryHandler handler) {
    // A deque keeps earlier wrappers in place on emplace_back, so the reference taken here and
    // those of earlier serves stay valid.
    QueryableWrapper& wrapper = wrappers_.emplace_back(QueryableWrapper(topic).with_handler(std::move(handler)));
    ASSERT_TRUE(wrapper.init(session_));
    ASSERT_TRUE(run_task(run_on_runtime(wrapper)));
  }

  // Calling run inside a coroutine given to run_task makes it execute on a runtime strand instead
  // of the test thread.
  static asio::awaitable<Result<void, ZenohError>> run_on_runtime(QueryableWrapper& wrapper) { co_return wrapper.run(); }

  Query query_on(std::string topic) { return Query::with_session(std::move(topic), session_); }

  // The request sent in place, its outcome taken from its one call of `done`.
  static Result<std::string, ZenohError> sent_in_place(const Query& query, std::string_view payload,
                                                       std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    // Shared, so the callback owns the promise too, whichever thread the query runs it on.
    auto done = std::make_shared<std::promise<Result<std::string, ZenohError>>>();
    auto sent = query.send_request(payload, timeout, [done](auto outcome) { done->set_value(std::move(outcome)); });
    // When the send itself fails, done is never called (FailuresBeforeAnyReply checks this), so
    // waiting on the future would hang.
    if (!sent) return err(std::move(sent).error());
    return done->get_future().get();  // a second call would throw in set_value
  }

  // Declared before wrappers_, so the queryables are destroyed before the session they serve on.
  Session session_ = open_local_session();
  std::deque<QueryableWrapper> wrappers_;
};

TEST_F(QueryClient, ReturnsTheDecodedReply) {
  serve("q/pong", &answer_pong);
  // Each test runs the awaitable query and the callback-based send_request and expects the same
  // outcome from both.
  for (const auto& reply : {run_task(query_on("q/pong").query("ping")), sent_in_place(query_on("q/pong"), "ping")}) {
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(*reply, "pong");
  }
}

TEST_F(QueryClient, WithoutAnyReplyFailsWithTheNoRepliesError) {
  for (const auto& reply : {run_task(query_on("q/nobody").query_with_timeout("x", 200ms)),
                            sent_in_place(query_on("q/nobody"), "x", 200ms)}) {
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(),
              "Query error: No replies received \u2014 query may have timed out or no callable is listening");
  }
}

asio::awaitable<Result<std::string, ZenohError>> answer_late(std::string) {
  // A 500 ms pause, well past the 100 ms time-outs the tests give.
  asio::steady_timer pause(co_await asio::this_coro::executor, 500ms);
  co_await pause.async_wait(asio::use_awaitable);
  co_return std::string("late");
}

TEST_F(QueryClient, AResponderSlowerThanTheTimeoutGivesTheNoRepliesError) {
  serve("q/late", &answer_late);
  auto reply = run_task(query_on("q/late").query_with_timeout("x", 100ms));
  ASSERT_FALSE(reply);  // the library's own time-out error reply is not a queryable's error
  EXPECT_EQ(reply.error().display(),
            "Query error: No replies received \u2014 query may have timed out or no callable is listening");
}

// What a caller that speaks of its own time-out needs: a get that its time-out ended tells so;
// one that nothing answered, or that got its answer, does not.
TEST_F(QueryClient, CollectedRepliesTellWhetherTheTimeOutEndedTheGet) {
  serve("q/slow", &answer_late);
  serve("q/fast", &answer_pong);
  serve("q/failing", &fail_boom);
  // Only the slow topic is ended by its time-out; with no queryable the get ends without one, and
  // an error reply still counts as an answer.
  const std::pair<const char*, bool> kCases[] = {
      {"q/slow", true}, {"q/nothing-here", false}, {"q/fast", false}, {"q/failing", false}};
  for (const auto& [topic, unanswered] : kCases) {
    SCOPED_TRACE(topic);
    // collect_replies succeeds in every case; whether the time-out ended the get is asked
    // separately.
    auto collected = run_task(query_on(topic).collect_replies("x", 100ms));
    ASSERT_TRUE(collected) << collected.error().display();
    EXPECT_EQ(collected->unanswered_in_time(), unanswered);
  }
}

TEST_F(QueryClient, OnlyErrorRepliesFailWithTheFirstErrorText) {
  serve("q/boom", &fail_boom);
  for (const auto& reply : {run_task(query_on("q/boom").query("x")), sent_in_place(query_on("q/boom"), "x")}) {
    ASSERT_FALSE(reply);
    // The text nests three layers: the client's Query error wraps the handler error, which wraps
    // the queryable's own query error.
    EXPECT_EQ(reply.error().display(), "Query error: Handler error: Query error: boom");
  }
}

TEST_F(QueryClient, AGoodReplyWinsOverAnErrorReply) {
  // One queryable fails and one answers on the same key; the good reply is returned whichever of
  // the two arrives first.
  serve("q/mixed", &fail_boom);
  serve("q/mixed", &answer_pong);
  for (const auto& reply : {run_task(query_on("q/mixed").query("x")), sent_in_place(query_on("q/mixed"), "x")}) {
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(*reply, "pong");
  }
}

TEST_F(QueryClient, TwoQueryablesGiveOneReply) {
  serve("q/two", &answer_pong);
  serve("q/two", &answer_ping);
  auto reply = run_task(query_on("q/two").query("x"));
  ASSERT_TRUE(reply);
  // Both queryables answer, but only one reply is returned, and the test accepts either.
  EXPECT_TRUE(*reply == "pong" || *reply == "ping") << *reply;
}

TEST_F(QueryClient, FailuresBeforeAnyReply) {
  struct Case {
    const char* name;
    Query query;
    const char* prefix;
  };
  // The first query has no session, the second a key expression the library rejects; only the
  // prefix is compared because the rest is the library's text.
  const Case cases[] = {
      {"no session", Query("q/x", std::nullopt), "Not connected"},
      {"not a key expression", query_on("a?b"), "Session error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = run_task(c.query.query("x"));
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().display().starts_with(c.prefix)) << reply.error().display();
    bool done_called = false;
    // A send that fails up front must not also call done, or the outcome would be reported twice.
    auto sent = c.query.send_request("x", std::nullopt, [&](auto) { done_called = true; });
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().display().starts_with(c.prefix)) << sent.error().display();
    EXPECT_FALSE(done_called);
    // Opening a stream fails up front in the same way, before any reply.
    auto stream = run_task(c.query.stream_channel("x"));
    ASSERT_FALSE(stream);
    EXPECT_TRUE(stream.error().display().starts_with(c.prefix)) << stream.error().display();
  }
  // A Caller with no session fails the same way as a Query with none.
  auto called = run_task(Caller("q/x", std::nullopt).call("x"));
  ASSERT_FALSE(called);
  EXPECT_EQ(called.error().display(), "Not connected");
}

TEST_F(QueryClient, StreamWithoutQueryableIsEmpty) {
  auto stream = run_task(query_on("q/silent").stream_channel("x"));
  ASSERT_TRUE(stream);
  // The session's default query time-out bounds the wait for the end.
  auto next = run_task(stream->next());
  EXPECT_FALSE(next.has_value());
  // Once the stream has ended, further calls to next keep returning nothing.
  EXPECT_FALSE(run_task(stream->next()).has_value());
}

TEST_F(QueryClient, CallerCallsTheNamedCallable) {
  // Callable pairs the wrapper with the session; init_and_run declares it and starts serving in
  // one step.
  Callable callable(QueryableWrapper("svc/echo").with_handler(&answer_pong), session_);
  ASSERT_TRUE(callable.init_and_run());
  auto reply = run_task(Caller::with_session("svc/echo", session_).call(""));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(*reply, "pong");
}

}  // namespace
}  // namespace velm::bus
