// The serving loop of a queryable with a plain handler, and what every way of serving uses.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "bus/queryable.hpp"

namespace velm::bus {

// The request text of a query: decoded from its payload; a query without one fails with
// "No payload in query".
Result<std::string, ZenohError> request_text(const QueryHandle& query);

// One reply on the topic carrying the text in the codec's form; returns once the library has
// taken it.
Result<void, ZenohError> send_reply(const QueryHandle& query, const std::string& topic, std::string_view text);

// One error reply carrying the text as plain UTF-8, not in the codec's form.
Result<void, ZenohError> send_error_reply(const QueryHandle& query, std::string_view text);

// A query held by the task that answers it and by each send it hands to the blocking pool;
// the last holder releases it.
using SharedQuery = std::shared_ptr<const QueryHandle>;
using QuerySend = std::function<Result<void, ZenohError>(const QueryHandle&)>;

// Runs the send on the blocking pool and completes with its outcome: a reply may wait for room
// in the library's transmission queue (for seconds, when the peer stops reading), which a
// runtime worker never does. Its task may be cancelled meanwhile: the send still holds the query.
asio::awaitable<Result<void, ZenohError>> send_from_pool(SharedQuery query, QuerySend send);

// The error reply's text for a query that comes while every thread callbacks may hold is taken.
inline constexpr std::string_view kNoThreadFree = "server busy: no thread free for the handler";

// Takes queries one at a time in arrival order until the queryable is gone; the handler
// answers, or nobody without one or once the querier's deadline has passed. Each query is
// let go before the next is taken; its final message goes out from the blocking pool.
asio::awaitable<void> serve_queries(std::string topic, QueryQueue queries, QueryHandler handler);

// Exactly one reply or error reply, or none when the request is unreadable; the reply is sent
// from the blocking pool.
asio::awaitable<Result<void, ZenohError>> handle_query(const std::string& topic, QueryHandle query,
                                                       const QueryHandler& handler);
// The same with a blocking handler, on the calling thread.
Result<void, ZenohError> answer_query(const std::string& topic, const QueryHandle& query,
                                      const BlockingQueryHandler& handler);

}  // namespace velm::bus
