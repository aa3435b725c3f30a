#include "react/engine/react_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velm::react {

// The caller sends a pull for each item it wants; the run works only between a pull and the
// item it hands back. An empty optional marks the end.
struct ReactStream::Shared {
  using Pulls = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  using Items = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<ReactStreamItem>)>;

  explicit Shared(Body b) : body(std::move(b)) {}

  Body body;
  std::optional<asio::strand<asio::any_io_executor>> strand;
  std::optional<Pulls> pulls;
  std::optional<Items> items;
  asio::cancellation_signal cancel;  // used on the strand only
  bool finished = false;             // caller side only
  // Caller side only: a pull was sent and its item not yet taken. A cancelled next() leaves it
  // set, so the following next() takes that item instead of asking for another one.
  bool item_owed = false;
};

namespace {

asio::awaitable<void> produce(std::shared_ptr<ReactStream::Shared> shared) {
  ReactStream::Yield yield(*shared);
  co_await yield.wait_for_pull();
  try {
    co_await shared->body(yield);
  } catch (...) {
    // A dropped stream cancels the run's waits; the end below then goes nowhere.
  }
  // However the run ends, the caller learns of the end.
  co_await shared->items->async_send(boost::system::error_code{}, std::nullopt, asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<void> ReactStream::Yield::operator()(ReactStreamItem item) {
  // Waits until the caller takes it: an item whose next() was given up waits for the next one.
  std::optional<ReactStreamItem> handed(std::move(item));
  co_await shared_.items->async_send(boost::system::error_code{}, std::move(handed), asio::use_awaitable);
  co_await wait_for_pull();
}

asio::awaitable<void> ReactStream::Yield::wait_for_pull() { co_await shared_.pulls->async_receive(asio::use_awaitable); }

ReactStream::ReactStream(Body body) : shared_(std::make_shared<Shared>(std::move(body))) {}

ReactStream::~ReactStream() {
  if (!shared_ || !shared_->strand || shared_->finished) return;
  shared_->pulls->close();
  // On the run's strand, so that no send begins in between: close() leaves a waiting sender
  // waiting, and cancel() after a close takes senders for receivers.
  asio::post(*shared_->strand, [shared = shared_] {
    shared->items->cancel();
    shared->items->close();
    shared->cancel.emit(asio::cancellation_type::terminal);
  });
}

asio::awaitable<std::optional<ReactStreamItem>> ReactStream::next() {
  Shared& s = *shared_;
  if (s.finished) co_return std::nullopt;
  if (!s.strand) {
    auto executor = co_await asio::this_coro::executor;
    s.strand.emplace(asio::make_strand(executor));
    s.pulls.emplace(executor, 1);
    // Unbuffered: a buffered channel forgets its buffer once a waiting receive is cancelled.
    s.items.emplace(executor, 0);
    asio::co_spawn(*s.strand, produce(shared_), asio::bind_cancellation_slot(s.cancel.slot(), asio::detached));
  }
  if (!s.item_owed) {
    s.pulls->try_send(boost::system::error_code{});
    s.item_owed = true;
  }
  std::optional<ReactStreamItem> item = co_await s.items->async_receive(asio::use_awaitable);
  s.item_owed = false;
  if (!item) {
    s.finished = true;
    co_return std::nullopt;
  }
  co_return std::move(item);
}

}  // namespace velm::react
