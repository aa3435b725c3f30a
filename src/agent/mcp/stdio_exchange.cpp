#include "agent/mcp/stdio_exchange.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/runtime.hpp"

namespace velm::agent::mcp {

namespace {

McpError closed_output() { return McpError::transport(TransportError::closed_output()); }

}  // namespace

struct StdioExchange::Waiter {
  Waiter(asio::any_io_executor executor, std::string method) : method(std::move(method)), wake(std::move(executor), 1) {}

  std::string method;
  // Both guarded by the waiters' mutex.
  std::optional<Result<JsonRpcResponse, McpError>> outcome;
  std::size_t skipped = 0;
  // A nudge after the outcome was set; the outcome itself is always read under the mutex.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

struct StdioExchange::Shared {
  explicit Shared(std::unique_ptr<StdioTransport> transport) : transport(std::move(transport)) {}

  // Hands the response to its waiter; one nobody waits for is skipped. False once the output
  // is given up.
  bool dispatch(JsonRpcResponse message) {
    std::lock_guard lock(mutex);
    if (message.id.is_number_unsigned()) {
      auto found = waiters.find(message.id.get<std::uint64_t>());
      if (found != waiters.end() && !found->second->outcome) {
        found->second->outcome.emplace(std::move(message));
        found->second->wake.try_send(boost::system::error_code{});
        return true;
      }
    }
    return skip_line_locked();
  }

  bool skip_line() {
    std::lock_guard lock(mutex);
    return skip_line_locked();
  }

  // A line that answers nobody counts against every waiting exchange's limit; past it the
  // output is given up.
  bool skip_line_locked() {
    for (auto& [id, waiter] : waiters) {
      if (waiter->outcome || ++waiter->skipped <= kMaxSkippedLines) continue;
      give_up_locked(McpError::protocol(fmt::format("Exceeded {} non-response lines waiting for request id={} method={}",
                                                    kMaxSkippedLines, id, waiter->method)));
      return false;
    }
    return true;
  }

  // Where the server's output can no longer be followed, no answer can be told from the rest
  // any more: every waiting exchange, and every later one, fails with the reason.
  void give_up(McpError reason) {
    std::lock_guard lock(mutex);
    give_up_locked(std::move(reason));
  }

  void give_up_locked(McpError reason) {
    for (auto& [id, waiter] : waiters) {
      if (!waiter->outcome) settle(*waiter, err(reason));
    }
    unreadable.emplace(std::move(reason));
  }

  std::optional<McpError> unreadable_reason() {
    std::lock_guard lock(mutex);
    return unreadable;
  }

  void fail_all(const McpError& error) {
    std::lock_guard lock(mutex);
    for (auto& [id, waiter] : waiters) {
      if (!waiter->outcome) settle(*waiter, err(error));
    }
  }

  static void settle(Waiter& waiter, Result<JsonRpcResponse, McpError> outcome) {
    waiter.outcome.emplace(std::move(outcome));
    waiter.wake.try_send(boost::system::error_code{});
  }

  std::unique_ptr<StdioTransport> transport;
  std::mutex mutex;  // guards the waiters, every waiter's outcome and the reason below
  std::unordered_map<std::uint64_t, std::shared_ptr<Waiter>> waiters;
  std::optional<McpError> unreadable;  // set once, by the reader, as it stops
  std::atomic<bool> closed{false};
  std::atomic<bool> stopping{false};  // the exchange has gone
};

// Keeps a waiter in the table from before its request goes out until it stops waiting.
class StdioExchange::Registration {
 public:
  Registration(Shared& shared, std::uint64_t id, std::shared_ptr<Waiter> waiter) : shared_(shared), id_(id) {
    std::lock_guard lock(shared_.mutex);
    shared_.waiters[id_] = std::move(waiter);
  }
  ~Registration() {
    std::lock_guard lock(shared_.mutex);
    shared_.waiters.erase(id_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  Shared& shared_;
  std::uint64_t id_;
};

StdioExchange::StdioExchange(std::unique_ptr<StdioTransport> transport, asio::any_io_executor executor)
    : shared_(std::make_shared<Shared>(std::move(transport))), reader_strand_(asio::make_strand(std::move(executor))) {
  asio::co_spawn(reader_strand_, read_all(shared_), asio::detached);
}

StdioExchange::~StdioExchange() {
  shared_->stopping.store(true);
  shared_->transport->kill_child();
  // A read may still wait on output that a child of the server holds open.
  asio::post(reader_strand_, [shared = shared_] { shared->transport->stop_reading(); });
}

bool StdioExchange::closed() const { return shared_->closed.load(); }

std::optional<McpError> StdioExchange::unreadable() const { return shared_->unreadable_reason(); }

std::optional<TransportError> StdioExchange::stalled() const { return shared_->transport->stalled(); }

Result<void, McpError> StdioExchange::send(const std::string& message) {
  if (auto ended = reader_ended()) return err(std::move(*ended));
  if (auto queued = shared_->transport->post(message); !queued) return err(McpError::transport(std::move(queued).error()));
  return {};
}

asio::awaitable<Result<void, McpError>> StdioExchange::write(const std::string& message) {
  auto sent = co_await shared_->transport->send(message);
  if (!sent) {
    if (shared_->transport->closed()) shared_->closed.store(true);
    co_return err(McpError::transport(std::move(sent).error()));
  }
  co_return Result<void, McpError>{};
}

asio::awaitable<Result<JsonRpcResponse, McpError>> StdioExchange::exchange(std::uint64_t id, const std::string& method,
                                                                          const std::string& request) {
  if (auto ended = reader_ended()) co_return err(std::move(*ended));
  if (auto stall = stalled()) co_return err(McpError::transport(std::move(*stall)));
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, method);
  const Registration registration(*shared_, id, waiter);  // before the request goes out: a quick answer finds it
  if (auto ended = reader_ended()) co_return err(std::move(*ended));  // the reader settles no one any more
  if (auto sent = co_await write(request); !sent) co_return err(std::move(sent).error());
  for (;;) {
    {
      std::lock_guard lock(shared_->mutex);
      if (waiter->outcome) co_return std::move(*waiter->outcome);
    }
    co_await waiter->wake.async_receive(asio::use_awaitable);
  }
}

std::optional<McpError> StdioExchange::reader_ended() const {
  if (closed()) return closed_output();
  return unreadable();
}

asio::awaitable<void> StdioExchange::read_all(std::shared_ptr<Shared> shared) {
  co_await follow_output(*shared);
  // The server can never be heard again: its processes end with the reading.
  shared->transport->end_group();
}

asio::awaitable<void> StdioExchange::follow_output(Shared& shared) {
  StdioTransport& transport = *shared.transport;
  while (!shared.stopping.load()) {
    auto line = co_await transport.next_line();
    if (!line) {
      if (shared.stopping.load()) co_return;
      if (transport.closed()) {
        shared.closed.store(true);
        shared.fail_all(McpError::transport(std::move(line).error()));
      } else {
        // A line over the cap: whose response it was is unknown, so no one's can be told.
        shared.give_up(McpError::transport(std::move(line).error()));
      }
      co_return;
    }
    if (line->empty()) {
      if (!shared.skip_line()) co_return;
      continue;
    }
    auto message = read_response(*line);
    if (message && !message->is_request()) {
      if (!shared.dispatch(std::move(*message))) co_return;
      continue;
    }
    // The answer is not waited for: reading goes on while it is written. If it cannot be
    // queued, the server hears nothing, and the next read tells whether it is still there.
    if (message) (void)transport.post(write_reply(answer_to_server_request(*message)));
    if (!shared.skip_line()) co_return;
  }
}

}  // namespace velm::agent::mcp
