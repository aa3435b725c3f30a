// The agent RPC transport over the bus: each request is a get on the endpoint, bounded by the
// client's time-out rather than the session's default, so a long run is not cut off while the
// served agent goes on working.
#pragma once

#include <chrono>

#include "agent/bus/rpc_transport.hpp"
#include "bus/caller.hpp"

namespace velm::agent::rpc {

class BusCallerTransport final : public RpcTransport {
 public:
  BusCallerTransport(std::string endpoint, velm::bus::Session session, std::chrono::milliseconds timeout)
      : caller_(velm::bus::Caller::with_session(std::move(endpoint), std::move(session))), timeout_(timeout) {}

  std::optional<std::chrono::milliseconds> time_limit() const override { return timeout_; }
  // The first good reply, decoded; failures carry the bus error's text.
  asio::awaitable<Result<std::string, react::ToolError>> request(std::string payload) const override;
  // Every reply unconsolidated, in arrival order, through a channel of 32.
  asio::awaitable<Result<std::unique_ptr<RpcReplyStream>, react::ToolError>> request_stream(
      std::string payload) const override;

 private:
  velm::bus::Caller caller_;
  std::chrono::milliseconds timeout_;
};

}  // namespace velm::agent::rpc
