// How an agent RPC client reaches its served agent: one request with one reply text, or one
// request whose reply texts are handed on as they arrive.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "react/error.hpp"

namespace velm::agent::rpc {

namespace asio = boost::asio;

using RpcReplyItem = Result<std::string, react::ToolError>;

// The reply texts of one streamed request; an error item is the last.
class RpcReplyStream {
 public:
  virtual ~RpcReplyStream() = default;
  // The next item, or nothing once the replies have ended.
  virtual asio::awaitable<std::optional<RpcReplyItem>> next() = 0;
};

class RpcTransport {
 public:
  virtual ~RpcTransport() = default;
  // How long a request waits for its replies; none when it waits without a limit.
  virtual std::optional<std::chrono::milliseconds> time_limit() const { return std::nullopt; }
  virtual asio::awaitable<Result<std::string, react::ToolError>> request(std::string payload) const = 0;
  virtual asio::awaitable<Result<std::unique_ptr<RpcReplyStream>, react::ToolError>> request_stream(
      std::string payload) const = 0;
};

inline Err<react::ToolError> rpc_failed(std::string message) {
  return err(react::ToolError{react::ToolError::Failed{std::move(message)}});
}

}  // namespace velm::agent::rpc
