// A server started as a child process, spoken to one JSON message per line over its standard
// input and output. Writing and reading may run at once; reading is done by one task at a
// time, on one strand. Unread output stays in the transport's buffer from one exchange to the
// next, so an exchange abandoned half-way loses nothing. Lines go out whole and one after
// another, whoever stops waiting for them: a line cut off half-way would join the next one.
// So that a server which stopped reading cannot make them pile up, the bytes waiting are
// bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/mcp/mcp_error.hpp"
#include "common/result.hpp"

namespace velm::agent::mcp {

class StdioTransport {
 public:
  // A line may hold at most this many bytes, its line end included.
  static constexpr std::size_t kMaxLineBytes = 16u << 20;
  // Lines not yet written whole may hold at most this many bytes together; one line of any
  // size is taken when none waits.
  static constexpr std::size_t kMaxWaitingBytes = 32u << 20;
  // A server whose input has taken no byte for this long, while lines wait, is not reading it;
  // a busy one may fall behind for a moment.
  static constexpr std::chrono::seconds kNotReadingAfter{5};

  // Starts the program (found on PATH unless the command names a path) with piped standard
  // input and output, in a process group of its own; standard error, environment and working
  // directory are inherited.
  static Result<std::unique_ptr<StdioTransport>, TransportError> start(const std::string& command,
                                                                       const std::vector<std::string>& args,
                                                                       boost::asio::any_io_executor executor);
  ~StdioTransport();  // kills the child's group if it still runs

  // Kills the child's group and reaps the child now; safe while another task reads.
  void kill_child();
  // Kills the child's group, from any thread; the child is reaped when the transport goes.
  void end_group();
  // Ends a read in progress, and every later one; to be called where the reading task runs.
  void stop_reading();

  // Writes the message and a line end after the lines sent before it. Cancelling the wait
  // does not stop the line: it is still written whole. Fails at once when the line would take
  // the bytes waiting past the bound.
  boost::asio::awaitable<Result<void, TransportError>> send(std::string_view message);
  // Queues the message and a line end without waiting for them to be written; fails at once
  // as send does.
  Result<void, TransportError> post(std::string_view message);

  // The next line without its line end ("\n", or "\r\n"); valid until the next call. Fails
  // at once when the server has closed its output, and for a line longer than the cap
  // (whose rest is then skipped).
  boost::asio::awaitable<Result<std::string_view, TransportError>> next_line();

  // Safe to ask from the writing side while another task reads.
  bool closed() const;

  // The bytes of the lines not yet written whole.
  std::size_t waiting_bytes() const;
  // While a line whose sender gave up is still not written and the server's input has taken
  // no byte for kNotReadingAfter and takes none now, the error that says so.
  std::optional<TransportError> stalled() const;

 private:
  struct Pipes;
  struct Outbox;
  struct LineDone;
  StdioTransport(std::shared_ptr<Outbox> outbox, std::unique_ptr<Pipes> pipes);

  // Queues the line; done, when given, hears how its writing ended.
  Result<void, TransportError> queue(std::string_view message, std::shared_ptr<LineDone> done);

  // Writes the first waiting line, then the next one from its completion. Called with the
  // outbox's mutex held and a line waiting.
  static void write_first(std::shared_ptr<Outbox> box);

  std::string_view take_line(std::size_t newline);
  void make_room();

  std::shared_ptr<Outbox> outbox_;  // shared with the write in flight, which may outlive a waiter
  std::unique_ptr<Pipes> pipes_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last byte read
  std::size_t scanned_ = 0;  // bytes from begin_ known to hold no line end
  bool skipping_ = false;    // inside the rest of an overlong line
  std::atomic<bool> closed_{false};  // the server's output has ended or failed
};

}  // namespace velm::agent::mcp
