// Serving a queryable's queries with a stream handler, or a blocking one that answers once: on
// the blocking pool, one query at a time in arrival order. A stream ends by the time stream_end
// gives, telling its querier so with the error reply kTimeoutReply, or once the querier's
// cancel notice says nobody reads it; a query whose querier has given up, or whose stream was
// dropped while it waited, is not served. A query that comes while nothing is being served
// starts the work from the thread that delivers it, so no runtime task stands between a query
// and its handler; when every thread that callbacks may hold is taken, the waiting queries are
// answered kNoThreadFree instead.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bus/queryable.hpp"

namespace velm::bus {

class StreamCancels;

// When a stream ends at the latest: at its querier's deadline, but no later than
// kLongestStreamDeadline from now; without a deadline (another Zenoh peer's, or one that
// could not be read), kKeptSenderLimit from now.
QueryHandle::Clock::time_point stream_end(std::optional<QueryHandle::Clock::time_point> deadline,
                                          QueryHandle::Clock::time_point now);

class PoolServing : public std::enable_shared_from_this<PoolServing> {
 public:
  // Serves what is queued already, then every query as it comes.
  static std::shared_ptr<PoolServing> start(std::string topic, QueryQueue queries, PoolHandler handler);

  PoolServing(std::string topic, QueryQueue queries, PoolHandler handler, std::shared_ptr<StreamCancels> cancels);

  // Takes no query any more and undeclares the queryable; the stream being served stops, so
  // its sends fail. A handler already running runs to its end.
  void stop();

 private:
  // Any thread: starts serving on the pool unless it is under way.
  void wake() noexcept;
  // Busy already: serve() goes on a pool thread, or turn_away_waiting() when none is free.
  void serve_on_pool() noexcept;
  void turn_away_waiting();
  // On the pool: one query after another until none is left or a kept sender holds one.
  void serve();
  // The next query, or nothing with serving marked idle.
  std::optional<QueryHandle> take();
  // True when the query is done with; false when a sender the handler kept holds it, and
  // serving goes on once that is released.
  bool serve_one(QueryHandle query);
  // The stream is over: a stop no longer concerns it.
  void release_current(const std::shared_ptr<ReplyChannel>& channel);

  const std::string topic_;
  const PoolHandler handler_;
  const std::shared_ptr<StreamCancels> cancels_;  // null when the notices cannot be heard
  std::mutex mutex_;
  std::optional<QueryQueue> queries_;  // gone once stopped
  std::shared_ptr<ReplyChannel> current_;
  bool busy_ = false;
};

}  // namespace velm::bus
