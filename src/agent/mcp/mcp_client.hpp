// A client of one MCP server: JSON-RPC 2.0 over a child process's standard input and output,
// or over streamable HTTP. Any number of tasks may share one client and have requests in
// flight at once: over stdio responses are routed to their callers by id, over HTTP every
// request is a POST of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "agent/mcp/connection_state.hpp"
#include "agent/mcp/http_transport.hpp"
#include "agent/mcp/mcp_error.hpp"
#include "agent/mcp/protocol.hpp"
#include "agent/mcp/stdio_exchange.hpp"
#include "agent/mcp/stdio_transport.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace velm::agent::mcp {

namespace asio = boost::asio;

template <class T>
using McpResult = Result<T, McpError>;

using TransportBackend = std::variant<std::unique_ptr<StdioExchange>, std::unique_ptr<HttpTransport>>;

class McpClient {
 public:
  using Clock = std::chrono::steady_clock;
  using Timeout = std::optional<std::chrono::milliseconds>;

  explicit McpClient(TransportBackend backend);
  McpClient(const McpClient&) = delete;
  McpClient& operator=(const McpClient&) = delete;

  // Starts the server process; nothing is sent to it (the handshake is initialize()).
  static boost::asio::awaitable<McpResult<std::shared_ptr<McpClient>>> spawn(std::string command,
                                                                           std::vector<std::string> args);
  // A client of the endpoint at url (trailing "/" removed); no I/O until the first request.
  static std::shared_ptr<McpClient> connect_http(std::string url);

  // One request and the server's whole response, "error" and all. Requests the server sends
  // meanwhile are answered; its notifications and stale responses are skipped. A call begun
  // while a restart's handshake is pending goes out after it. With a time-out, the exchange
  // (its waits for the restart and the transport included) is abandoned when it passes.
  boost::asio::awaitable<McpResult<JsonRpcResponse>> call(std::string method, std::optional<Json> params,
                                                          Timeout timeout = std::nullopt);
  // A message without an id; no response is awaited.
  boost::asio::awaitable<McpResult<void>> notify(std::string method, std::optional<Json> params);

  // The handshake: "initialize", then the "notifications/initialized" notification.
  boost::asio::awaitable<McpResult<ServerCapabilities>> initialize();
  boost::asio::awaitable<McpResult<std::vector<ToolDefinition>>> list_tools();
  // The call's "result", or the tool's own failure (isError) as a protocol error.
  boost::asio::awaitable<McpResult<Json>> call_tool(std::string name, Json arguments, Timeout timeout = std::nullopt);
  static McpResult<Json> parse_tool_call_result(Json result);

  boost::asio::awaitable<McpResult<std::vector<McpResource>>> list_resources();
  boost::asio::awaitable<McpResult<ReadResourceResult>> read_resource(std::string uri);
  // Never fails: any failure gives an empty list.
  boost::asio::awaitable<std::vector<McpPrompt>> list_prompts();

  // A restart's handshake is abandoned when the server has not answered within this.
  static constexpr std::chrono::milliseconds kRestartHandshakeTimeout{20000};
  // Clears the handshake and performs it again over the same transport.
  boost::asio::awaitable<McpResult<ServerCapabilities>> restart(
      std::chrono::milliseconds handshake_timeout = kRestartHandshakeTimeout);

  // Never waits for the transport, so it answers while an exchange is in progress.
  McpHealthStatus health() const;
  std::optional<ServerCapabilities> capabilities() const;

 private:
  class RestartGuard;
  using RestartGate = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  // A call, or the handshake's own request when `behind_restart` is false.
  boost::asio::awaitable<McpResult<JsonRpcResponse>> request(std::string method, std::optional<Json> params,
                                                             Timeout timeout, bool behind_restart);
  boost::asio::awaitable<McpResult<JsonRpcResponse>> exchange(std::uint64_t id, const std::string& method,
                                                              std::string request, bool behind_restart);
  // Returns once no restart's handshake is pending.
  boost::asio::awaitable<void> restarts_done();
  boost::asio::awaitable<McpResult<JsonRpcResponse>> exchange_http(std::uint64_t id, const std::string& request);

  boost::asio::awaitable<McpResult<ServerCapabilities>> handshake(Timeout timeout);

  template <class T>
  boost::asio::awaitable<McpResult<std::vector<T>>> list_all(std::string method,
                                                             McpResult<std::vector<T>> (*read_page)(const Json&));

  void set_failed(const std::string& message);
  void set_state(ConnectionState state);
  void touch();

  TransportBackend backend_;
  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<std::uint32_t> restart_count_{0};
  std::atomic<bool> initialized_{false};

  mutable std::mutex fields_mutex_;  // held only for a copy or an assignment
  std::optional<ServerCapabilities> capabilities_;
  ConnectionState state_;
  std::optional<Clock::time_point> last_ping_;
  std::optional<std::string> last_error_;
  std::optional<Clock::time_point> last_activity_;
  std::uint32_t restarts_pending_ = 0;
  std::shared_ptr<RestartGate> restart_gate_;  // closed when the last pending restart ends
};

}  // namespace velm::agent::mcp
