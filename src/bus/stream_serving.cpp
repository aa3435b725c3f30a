#include "bus/stream_serving.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bus/serving.hpp"
#include "common/runtime.hpp"

namespace velm::bus {
namespace {

using Clock = std::chrono::steady_clock;

// Writes one item of a stream for its querier. A failed reply is told to the querier when
// the query can still carry an error reply. The writer owns the query, so the stream's end
// finalises it on the thread that ends the stream.
ReplyWriter stream_writer(std::string topic, QueryHandle query) {
  return [topic = std::move(topic), query = std::make_shared<const QueryHandle>(std::move(query))](
             const StreamReply& item) -> Result<void, ZenohError> {
    if (const auto* failure = std::get_if<StreamFailure>(&item)) {
      (void)send_error_reply(*query, "Stream handler error: " + failure->text);
      return {};
    }
    auto sent = send_reply(*query, topic, std::get<std::string_view>(item));
    if (!sent && sent.error().kind() == ZenohError::Kind::Query) {
      (void)send_error_reply(*query, "Reply error: " + sent.error().message());
    }
    return sent;
  };
}

// Until the kept sender is gone, the stream stopped, or the deadline passed.
asio::awaitable<void> wait_for_kept_sender(std::shared_ptr<ReplyChannel> channel, Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer expiry(co_await asio::this_coro::executor, deadline);
  auto ending = channel->ended();
  auto expiring = expiry.async_wait(asio::use_awaitable);
  (void)co_await (std::move(ending) || std::move(expiring));
}

}  // namespace

std::shared_ptr<StreamServing> StreamServing::start(std::string topic, QueryQueue queries, StreamHandler handler) {
  auto serving = std::make_shared<StreamServing>(std::move(topic), std::move(queries), std::move(handler));
  serving->queries_->wakeup()->listen([weak = std::weak_ptr<StreamServing>(serving)] {
    if (auto self = weak.lock()) self->wake();
  });
  serving->wake();
  return serving;
}

StreamServing::StreamServing(std::string topic, QueryQueue queries, StreamHandler handler)
    : topic_(std::move(topic)), handler_(std::move(handler)), queries_(std::move(queries)) {}

void StreamServing::stop() {
  std::optional<QueryQueue> undeclared;  // dropped outside the lock
  std::shared_ptr<ReplyChannel> current;
  {
    std::lock_guard lock(mutex_);
    undeclared.swap(queries_);
    current = current_;
  }
  if (current) current->stop();
}

void StreamServing::wake() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (busy_ || !queries_) return;
    busy_ = true;
  }
  serve_on_pool();
}

void StreamServing::serve_on_pool() noexcept {
  try {
    Runtime::instance().blocking().submit([self = shared_from_this()] { self->serve(); });
  } catch (...) {
    // No thread could take it: the next query's arrival tries again.
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
}

void StreamServing::serve() {
  while (std::optional<QueryHandle> query = take()) {
    if (!serve_one(std::move(*query))) return;
  }
}

std::optional<QueryHandle> StreamServing::take() {
  std::lock_guard lock(mutex_);
  bool ended = false;
  std::optional<QueryHandle> query = queries_ ? queries_->poll(ended) : std::nullopt;
  if (!query) busy_ = false;  // under the lock, so an arrival after the look starts serving again
  return query;
}

bool StreamServing::serve_one(QueryHandle query) {
  auto request = request_text(query);
  if (!request) return true;  // unreadable: released unanswered
  const Clock::time_point kept_sender_deadline = Clock::now() + kKeptSenderLimit;
  auto channel = std::make_shared<ReplyChannel>(stream_writer(topic_, std::move(query)));
  {
    std::lock_guard lock(mutex_);
    if (!queries_) return true;  // stopped meanwhile; the channel releases the query
    current_ = channel;
  }
  handler_(std::move(*request), channel->take_sender());
  if (channel->has_ended()) {
    release_current(channel);
    return true;
  }
  // The handler kept a copy of the sender: the query stays open until it goes, then serving
  // goes on from the runtime.
  auto waiting = wait_for_kept_sender(channel, kept_sender_deadline);
  asio::co_spawn(Runtime::instance().executor(), std::move(waiting),
                 [self = shared_from_this(), channel](std::exception_ptr) {
                   channel->stop();  // a sender still held fails from now on
                   self->release_current(channel);
                   self->serve_on_pool();
                 });
  return false;
}

void StreamServing::release_current(const std::shared_ptr<ReplyChannel>& channel) {
  std::lock_guard lock(mutex_);
  if (current_ == channel) current_.reset();
}

}  // namespace velm::bus
