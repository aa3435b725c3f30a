#include "agent/mcp/stdio_exchange.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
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
  // Both guarded by the exchange's waiters_mutex_.
  std::optional<Result<JsonRpcResponse, McpError>> outcome;
  std::size_t skipped = 0;
  // A nudge after the outcome was set; the outcome itself is always read under the mutex.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

// Keeps a waiter in the table from before its request goes out until it stops waiting.
class StdioExchange::Registration {
 public:
  Registration(StdioExchange& owner, std::uint64_t id, std::shared_ptr<Waiter> waiter) : owner_(owner), id_(id) {
    std::lock_guard lock(owner_.waiters_mutex_);
    owner_.waiters_[id_] = std::move(waiter);
  }
  ~Registration() {
    std::lock_guard lock(owner_.waiters_mutex_);
    owner_.waiters_.erase(id_);
    // A waiter woken to read that leaves instead must pass the turn on.
    if (!owner_.reader_active_) owner_.wake_one_locked();
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  StdioExchange& owner_;
  std::uint64_t id_;
};

// The reading role of one waiter; it passes to another waiter when this one stops reading,
// also when it gives up half-way.
class StdioExchange::ReaderTurn {
 public:
  explicit ReaderTurn(StdioExchange& owner) : owner_(owner) {}
  ~ReaderTurn() {
    std::lock_guard lock(owner_.waiters_mutex_);
    owner_.reader_active_ = false;
    owner_.wake_one_locked();
  }
  ReaderTurn(const ReaderTurn&) = delete;
  ReaderTurn& operator=(const ReaderTurn&) = delete;

 private:
  StdioExchange& owner_;
};

StdioExchange::StdioExchange(std::unique_ptr<StdioTransport> transport) : transport_(std::move(transport)) {}

StdioExchange::~StdioExchange() = default;

asio::awaitable<Result<void, McpError>> StdioExchange::send(const std::string& message) {
  if (closed_.load()) co_return err(closed_output());
  auto sent = co_await transport_->send(message);
  if (!sent) {
    if (transport_->closed()) closed_.store(true);
    co_return err(McpError::transport(std::move(sent).error()));
  }
  co_return Result<void, McpError>{};
}

asio::awaitable<Result<JsonRpcResponse, McpError>> StdioExchange::exchange(std::uint64_t id, const std::string& method,
                                                                          const std::string& request) {
  if (closed_.load()) co_return err(closed_output());
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, method);
  const Registration registration(*this, id, waiter);  // before the request goes out: a quick answer finds it
  if (auto sent = co_await send(request); !sent) co_return err(std::move(sent).error());
  for (;;) {
    std::optional<Result<JsonRpcResponse, McpError>> outcome;
    bool read_now = false;
    {
      std::lock_guard lock(waiters_mutex_);
      outcome = std::exchange(waiter->outcome, std::nullopt);
      if (!outcome && !reader_active_) read_now = reader_active_ = true;
    }
    if (outcome) co_return std::move(*outcome);
    if (read_now) {
      const ReaderTurn turn(*this);
      co_await read_until_answered(*waiter);
      continue;
    }
    // Woken when another reader hands this response over, or the reading role.
    co_await waiter->wake.async_receive(asio::use_awaitable);
  }
}

asio::awaitable<void> StdioExchange::read_until_answered(Waiter& own) {
  auto answered = [&] {
    std::lock_guard lock(waiters_mutex_);
    return own.outcome.has_value();
  };
  while (!answered()) {
    auto line = co_await transport_->next_line();
    if (!line) {
      // A reader that gives up leaves the pipe as it was; the others read on without it.
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
      if (transport_->closed()) closed_.store(true);
      // Whose response the lost line was is unknown: every waiting exchange fails.
      fail_all(McpError::transport(std::move(line).error()));
      co_return;
    }
    if (line->empty()) {
      skip_line();
      continue;
    }
    auto message = read_response(*line);
    if (message && !message->is_request()) {
      dispatch(std::move(*message));
      continue;
    }
    if (message) {
      if (auto sent = co_await send(write_reply(answer_to_server_request(*message))); !sent) {
        fail_all(sent.error());
        co_return;
      }
    }
    skip_line();
  }
}

void StdioExchange::dispatch(JsonRpcResponse message) {
  std::lock_guard lock(waiters_mutex_);
  if (message.id.is_number_unsigned()) {
    auto found = waiters_.find(message.id.get<std::uint64_t>());
    if (found != waiters_.end() && !found->second->outcome) {
      found->second->outcome.emplace(std::move(message));
      found->second->wake.try_send(boost::system::error_code{});
      return;
    }
  }
  skip_line_locked();
}

void StdioExchange::skip_line() {
  std::lock_guard lock(waiters_mutex_);
  skip_line_locked();
}

void StdioExchange::skip_line_locked() {
  for (auto& [id, waiter] : waiters_) {
    if (waiter->outcome || ++waiter->skipped <= kMaxSkippedLines) continue;
    waiter->outcome.emplace(err(McpError::protocol(fmt::format(
        "Exceeded {} non-response lines waiting for request id={} method={}", kMaxSkippedLines, id, waiter->method))));
    waiter->wake.try_send(boost::system::error_code{});
  }
}

void StdioExchange::wake_one_locked() {
  for (auto& [id, waiter] : waiters_) {
    if (waiter->outcome) continue;
    waiter->wake.try_send(boost::system::error_code{});
    return;
  }
}

void StdioExchange::fail_all(const McpError& error) {
  std::lock_guard lock(waiters_mutex_);
  for (auto& [id, waiter] : waiters_) {
    if (waiter->outcome) continue;
    waiter->outcome.emplace(err(error));
    waiter->wake.try_send(boost::system::error_code{});
  }
}

}  // namespace velm::agent::mcp
