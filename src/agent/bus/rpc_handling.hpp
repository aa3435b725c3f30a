// Answering one agent RPC query: the request read from its payload, the method run on the
// served agent, and its response (or the events of a streamed run) sent as replies.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/bus/rpc_records.hpp"
#include "agent/bus/served_agent.hpp"
#include "bus/query_handle.hpp"
#include "bus/serving.hpp"
#include "bus/stream_cancels.hpp"
#include "bus/zenoh_error.hpp"
#include "react/engine/clock.hpp"

namespace velm::agent::rpc {

namespace asio = boost::asio;

// Handles the query to its end; a failure means some reply could not be given, or none was
// due (an unreadable request), and is only logged. A request that carries its caller's
// time-out (`timeout_ms` counted from `received`, or the deadline in its query's attachment;
// the earlier of the two) is not started after it and is cut when it runs out; one whose
// querier's cancel notice comes (heard by `cancels`, when given) gets no further reply and
// its work stops.
asio::awaitable<Result<void, velm::bus::ZenohError>> handle_incoming_query(
    std::shared_ptr<const ServedAgent> served, velm::bus::QueryHandle query, std::string endpoint,
    react::Clock::TimePoint received, std::shared_ptr<velm::bus::StreamCancels> cancels);

// Every method but the streamed run; never fails, a failure is a response with ok false.
asio::awaitable<AgentRpcResponse> handle_rpc_request(const ServedAgent& served, AgentRpcRequest request);

// One reply on the endpoint, sent from the blocking pool; completes once the library has taken it.
// Given the query's last reference, the query's end goes out on that pool thread too, right after.
asio::awaitable<Result<void, velm::bus::ZenohError>> reply_response(velm::bus::SharedQuery query,
                                                                    std::string endpoint,
                                                                    const AgentRpcResponse& response);

}  // namespace velm::agent::rpc
