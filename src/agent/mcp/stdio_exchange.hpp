// Many requests in flight over one child process's pipes. The transport writes lines in turn;
// one reader reads the server's output from start to end, whoever waits, handing every
// response to the caller whose id it carries and dropping those nobody waits for any more. So
// no caller waits for another's round trip, and a server writing to us is never held up.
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

  // Starts reading at once, on a strand of the transport's executor.
  StdioExchange(std::unique_ptr<StdioTransport> transport, boost::asio::any_io_executor executor);
  ~StdioExchange();  // kills the server and stops the reader

  // Writes the request and waits for the response that carries its id. Requests of the server
  // are answered; notifications and responses nobody waits for are skipped. Fails at once
  // while the server is known not to read its input, and for good once its output has closed or
  // can no longer be followed (a line over the cap, or more lines than kMaxSkippedLines that
  // answer nobody while one waits); the server's process group is ended then.
  boost::asio::awaitable<Result<JsonRpcResponse, McpError>> exchange(std::uint64_t id, const std::string& method,
                                                                     const std::string& request);
  // Queues one message behind those before it; neither its writing nor a response is awaited.
  Result<void, McpError> send(const std::string& message);

  bool closed() const;
  // Once the server's output can no longer be followed, the reason.
  std::optional<McpError> unreadable() const;
  // While a line whose caller gave up waits for a server not reading its input, the error that says so.
  std::optional<TransportError> stalled() const;

 private:
  struct Waiter;
  struct Shared;
  class Registration;

  // Writes the line and waits until it is written whole.
  boost::asio::awaitable<Result<void, McpError>> write(const std::string& message);
  // The output has closed or has been given up: the reason, which every exchange fails with.
  std::optional<McpError> reader_ended() const;
  // Reads until the output ends, is given up or the exchange goes; then ends the server's group.
  static boost::asio::awaitable<void> read_all(std::shared_ptr<Shared> shared);
  static boost::asio::awaitable<void> follow_output(Shared& shared);

  std::shared_ptr<Shared> shared_;  // also held by the reader, which may outlive the exchange
  boost::asio::any_io_executor reader_strand_;
};

}  // namespace velm::agent::mcp
