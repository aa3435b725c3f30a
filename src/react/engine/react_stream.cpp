#include "react/engine/react_stream.hpp"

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
};

namespace {

// However the run ends, a caller waiting for an item learns of the end.
struct EndMarker {
  ReactStream::Shared& shared;
  ~EndMarker() { shared.items->try_send(boost::system::error_code{}, std::nullopt); }
};

asio::awaitable<void> produce(std::shared_ptr<ReactStream::Shared> shared) {
  ReactStream::Yield yield(*shared);
  co_await yield.wait_for_pull();
  EndMarker end{*shared};
  co_await shared->body(yield);
}

}  // namespace

asio::awaitable<void> ReactStream::Yield::operator()(ReactStreamItem item) {
  shared_.items->try_send(boost::system::error_code{}, std::optional<ReactStreamItem>(std::move(item)));
  co_await wait_for_pull();
}

asio::awaitable<void> ReactStream::Yield::wait_for_pull() { co_await shared_.pulls->async_receive(asio::use_awaitable); }

ReactStream::ReactStream(Body body) : shared_(std::make_shared<Shared>(std::move(body))) {}

ReactStream::~ReactStream() {
  if (!shared_ || !shared_->strand || shared_->finished) return;
  shared_->pulls->close();
  shared_->items->close();
  asio::post(*shared_->strand, [shared = shared_] { shared->cancel.emit(asio::cancellation_type::terminal); });
}

asio::awaitable<std::optional<ReactStreamItem>> ReactStream::next() {
  Shared& s = *shared_;
  if (s.finished) co_return std::nullopt;
  if (!s.strand) {
    auto executor = co_await asio::this_coro::executor;
    s.strand.emplace(asio::make_strand(executor));
    s.pulls.emplace(executor, 1);
    s.items.emplace(executor, 1);
    asio::co_spawn(*s.strand, produce(shared_), asio::bind_cancellation_slot(s.cancel.slot(), asio::detached));
  }
  s.pulls->try_send(boost::system::error_code{});
  std::optional<ReactStreamItem> item = co_await s.items->async_receive(asio::use_awaitable);
  if (!item) {
    s.finished = true;
    co_return std::nullopt;
  }
  co_return std::move(item);
}

}  // namespace velm::react
