// The serving side of request and reply: a queryable declared on a topic whose queries are
// taken strictly one at a time and answered with a handler: one reply (or an error reply)
// from a task on the runtime or from a blocking handler on the blocking pool, or a stream of
// replies from a stream handler on the blocking pool.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "bus/query_queue.hpp"
#include "bus/reply_channel.hpp"
#include "bus/session.hpp"
#include "bus/zenoh_error.hpp"
#include "common/result.hpp"

namespace velm::bus {

// Answers one request text with a reply text, or an error that becomes the error reply
// "Handler error: {}". Called on whichever runtime thread serves the queries.
using QueryHandler = std::function<asio::awaitable<Result<std::string, ZenohError>>(std::string)>;
// Answers one request text as QueryHandler does, on a blocking-pool thread, where it may block.
using BlockingQueryHandler = std::function<Result<std::string, ZenohError>(std::string)>;
// Feeds the replies of one request into the sender; they are sent while it runs. Called on a
// blocking-pool thread, where it may block.
using StreamHandler = std::function<void(std::string, ReplySender)>;
// The handlers served on the blocking pool.
using PoolHandler = std::variant<BlockingQueryHandler, StreamHandler>;

// A stream whose querier named no deadline (another Zenoh peer) is held open by a sender kept
// after its handler returned no longer than the library's default query time-out, after which
// such a querier waits for it no more. A querier of ours names its deadline.
inline constexpr std::chrono::seconds kKeptSenderLimit{10};
// However long a querier says it waits, a stream is served no longer than this: a deadline
// names no querier (any peer may write one), and a stream holds its queryable while it lasts.
// Our own queriers' time-outs stay well below it.
inline constexpr std::chrono::hours kLongestStreamDeadline{24};

class PoolServing;

class QueryableWrapper {
 public:
  explicit QueryableWrapper(std::string topic) : topic_(std::move(topic)) {}
  QueryableWrapper(QueryableWrapper&& other) noexcept;
  QueryableWrapper& operator=(QueryableWrapper&&) = delete;
  // Undeclares a queryable still held and stops serving.
  ~QueryableWrapper();

  QueryableWrapper with_handler(QueryHandler handler) && {
    handler_ = std::move(handler);
    return std::move(*this);
  }
  // The one-reply handler set last answers.
  void set_handler(QueryHandler handler) {
    handler_ = std::move(handler);
    blocking_handler_ = nullptr;
  }
  void set_blocking_handler(BlockingQueryHandler handler) {
    blocking_handler_ = std::move(handler);
    handler_ = nullptr;
  }
  void set_stream_handler(StreamHandler handler) { stream_handler_ = std::move(handler); }

  // Declares the queryable on the topic; it replaces one declared before. Queries that come
  // before serving starts wait in its queue. Completes without waiting.
  Result<void, ZenohError> init(const Session& session);

  // Starts serving the declared queryable: with the stream handler when there is one, else
  // with the blocking handler on the pool, else with the handler in a task on the runtime,
  // else answering nobody. Fails with NotConnected without a declared queryable, with
  // AlreadyStarted once serving has started.
  Result<void, ZenohError> run();

  bool running() const noexcept { return running_.load(); }
  const std::string& topic() const noexcept { return topic_; }

 private:
  struct ServingTask {
    asio::strand<asio::io_context::executor_type> strand;
    std::shared_ptr<asio::cancellation_signal> cancel;
    std::shared_ptr<Wakeup> queries;  // interrupted at release, before the cancel reaches the task
  };

  std::string topic_;
  std::optional<QueryQueue> queryable_;
  QueryHandler handler_;
  BlockingQueryHandler blocking_handler_;
  StreamHandler stream_handler_;
  std::optional<ServingTask> task_;
  std::shared_ptr<PoolServing> pool_serving_;
  std::atomic<bool> running_{false};
};

// Declares a queryable on the topic whose queries wait in a bounded queue and wake the runtime.
Result<QueryQueue, ZenohError> declare_queryable(const Session& session, const std::string& topic);

// A queryable bound to a named endpoint, with the session it is declared on when it starts.
class Callable {
 public:
  Callable(QueryableWrapper wrapper, Session session) : wrapper_(std::move(wrapper)), session_(std::move(session)) {}

  // Declares and starts serving, once; AlreadyStarted after that. A failed declaration
  // leaves it startable.
  Result<void, ZenohError> init_and_run();

  bool started() const noexcept { return started_; }
  QueryableWrapper& wrapper() noexcept { return wrapper_; }

 private:
  QueryableWrapper wrapper_;
  Session session_;
  bool started_ = false;
};

}  // namespace velm::bus
