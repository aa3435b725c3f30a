// The calling side of the agent RPC protocol: one agent served on one endpoint, reached
// through a shared transport. Copies are cheap and share the transport; no state is kept
// between requests.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "agent/bus/rpc_records.hpp"
#include "agent/bus/rpc_transport.hpp"
#include "bus/session.hpp"
#include "react/llm/stream_token.hpp"

namespace velm::agent::rpc {

using LiveItem = Result<react::llm::StreamToken, react::ToolError>;

// "invalid response JSON: {}" when the text is no readable response.
Result<AgentRpcResponse, react::ToolError> decode_response(std::string_view text);

// A streamed run as it arrives: text pieces, tool calls and Done. A "stopped" event ends it
// quietly; replies that end before a done or stopped event end it with an error.
class LiveRunStream {
 public:
  explicit LiveRunStream(std::unique_ptr<RpcReplyStream> replies) : replies_(std::move(replies)) {}

  // The next item, or nothing once the stream has ended.
  asio::awaitable<std::optional<LiveItem>> next();

 private:
  // Turns one response into pending items, or into nothing when it is to be skipped.
  void take(const AgentRpcResponse& response);

  std::unique_ptr<RpcReplyStream> replies_;
  std::deque<LiveItem> pending_;
  bool ended_ = false;     // nothing more is read
  bool finished_ = false;  // a done or stopped event (or a final result) came
};

inline constexpr std::string_view kStreamEndedEarly = "stream ended before completion";

class AgentRpcClient {
 public:
  AgentRpcClient(std::string endpoint, std::shared_ptr<const RpcTransport> transport)
      : endpoint_(std::move(endpoint)), transport_(std::move(transport)) {}

  // Over the bus; every get is bounded by `timeout`. Does no I/O.
  static AgentRpcClient over_bus(std::string endpoint, velm::bus::Session session, std::chrono::milliseconds timeout);

  // Each request's awaitable holds its own share of the transport, so it runs on after the
  // client is dropped.

  // One request, one reply: the remote result (null when it has none) or its error.
  asio::awaitable<Result<Json, react::ToolError>> invoke_rpc(AgentRpcRequest request) const;
  asio::awaitable<Result<Json, react::ToolError>> call(std::string tool_name, Json args) const;

  asio::awaitable<Result<LiveRunStream, react::ToolError>> stream_run_live(std::string task) const;
  // The whole streamed run: {"chunks": [...], "text": "..."}.
  asio::awaitable<Result<Json, react::ToolError>> stream_run(std::string task) const;

  const std::string& endpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  std::shared_ptr<const RpcTransport> transport_;
};

}  // namespace velm::agent::rpc
