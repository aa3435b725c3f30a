// Many requests in flight over one child process's pipes. The transport writes lines in turn;
// on standard output one waiting caller at a time reads, handing every response to the caller
// whose id it carries, so no caller waits for another's round trip and nobody reads when
// nobody waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "agent/mcp/mcp_error.hpp"
#include "agent/mcp/protocol.hpp"
#include "agent/mcp/stdio_transport.hpp"
#include "common/result.hpp"

namespace velm::agent::mcp {

class StdioExchange {
 public:
  // Lines of output that one exchange sees at most while it waits for its response.
  static constexpr std::size_t kMaxSkippedLines = 10000;

  explicit StdioExchange(std::unique_ptr<StdioTransport> transport);
  ~StdioExchange();

  // Writes the request and waits for the response that carries its id. Requests of the server
  // read meanwhile are answered; notifications and responses nobody waits for are skipped.
  boost::asio::awaitable<Result<JsonRpcResponse, McpError>> exchange(std::uint64_t id, const std::string& method,
                                                                     const std::string& request);
  // Writes one message; no response is awaited.
  boost::asio::awaitable<Result<void, McpError>> send(const std::string& message);

  bool closed() const { return closed_.load(); }
  // While a line whose caller gave up waits for a server not reading its input, the error that says so.
  std::optional<TransportError> stalled() const { return transport_->stalled(); }

 private:
  struct Waiter;
  class Registration;
  class ReaderTurn;

  // Reads for every waiting exchange until this one has its outcome.
  boost::asio::awaitable<void> read_until_answered(Waiter& own);
  void dispatch(JsonRpcResponse message);
  // A line that answers nobody counts against every waiting exchange's limit.
  void skip_line();
  void skip_line_locked();
  void fail_all(const McpError& error);
  // With nobody reading, one waiter still without its response is woken to take over.
  void wake_one_locked();

  std::unique_ptr<StdioTransport> transport_;
  std::mutex waiters_mutex_;  // guards the three below and every waiter's outcome
  std::unordered_map<std::uint64_t, std::shared_ptr<Waiter>> waiters_;
  bool reader_active_ = false;
  std::atomic<bool> closed_{false};
};

}  // namespace velm::agent::mcp
