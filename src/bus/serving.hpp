// The serving loop of a queryable and its two ways of answering one query.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "bus/queryable.hpp"

namespace velm::bus {

// Takes queries one at a time in arrival order until the FIFO closes; the stream handler
// answers when there is one, else the handler, else nobody. Each query is released, and so
// finalised for its querier, before the next is taken.
asio::awaitable<void> serve_queries(std::string topic, QueryQueue queries, QueryHandler handler,
                                    StreamHandler stream_handler);

// Exactly one reply or error reply, or none when the request is unreadable.
asio::awaitable<Result<void, ZenohError>> handle_query(const std::string& topic, const QueryHandle& query,
                                                       const QueryHandler& handler);

// Replies as the handler sends them, then at most one error reply.
asio::awaitable<Result<void, ZenohError>> handle_query_stream(const std::string& topic, const QueryHandle& query,
                                                              const StreamHandler& handler);

}  // namespace velm::bus
