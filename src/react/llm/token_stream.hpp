// The items of one streamed LLM reply on their way from the client's reader task to the
// engine: a bounded queue of 32. The stream ends after the reader task lets go of its sender;
// dropping the stream makes the reader's later sends fail, so the reader can stop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "react/llm/stream_token.hpp"

namespace velm::react::llm {

namespace asio = boost::asio;

namespace detail {

// An empty optional is the end marker the sender leaves behind.
struct TokenPipe {
  TokenPipe(asio::any_io_executor executor, std::size_t capacity) : channel(std::move(executor), capacity) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<StreamItem>)> channel;
  std::atomic<bool> sender_gone{false};
  bool ended = false;  // receiver side only
  // Set by the producer before the stream is handed out; run once when the stream is dropped,
  // so a producer waiting for input can stop at once instead of at its next send.
  std::function<void()> on_receiver_gone;
};

}  // namespace detail

class TokenSender {
 public:
  explicit TokenSender(std::shared_ptr<detail::TokenPipe> pipe) : pipe_(std::move(pipe)) {}
  TokenSender(TokenSender&&) noexcept = default;
  TokenSender& operator=(TokenSender&&) = delete;
  ~TokenSender() {
    if (!pipe_) return;
    // Set before the marker goes in: a full queue refuses the marker, and the receiver then
    // learns of the end from the flag once it has drained the queue.
    pipe_->sender_gone.store(true);
    pipe_->channel.try_send(boost::system::error_code{}, std::nullopt);
  }

  // Before the stream is handed out: what to do once the stream has been dropped.
  void on_receiver_gone(std::function<void()> notify) { pipe_->on_receiver_gone = std::move(notify); }

  // Waits for room in the queue; false once the stream has been dropped.
  asio::awaitable<bool> send(StreamItem item) {
    auto [ec] = co_await pipe_->channel.async_send(boost::system::error_code{}, std::optional<StreamItem>(std::move(item)),
                                                   asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

 private:
  std::shared_ptr<detail::TokenPipe> pipe_;
};

class TokenStream {
 public:
  static constexpr std::size_t kCapacity = 32;

  explicit TokenStream(std::shared_ptr<detail::TokenPipe> pipe) : pipe_(std::move(pipe)) {}
  TokenStream(TokenStream&&) noexcept = default;
  TokenStream& operator=(TokenStream&&) = delete;
  ~TokenStream() {
    if (!pipe_) return;
    pipe_->channel.close();
    if (pipe_->on_receiver_gone) pipe_->on_receiver_gone();
  }

  // True when next() would complete without waiting.
  bool ready() const { return pipe_->ended || pipe_->channel.ready() || pipe_->sender_gone.load(); }

  // The next item, or nothing once the sender is gone and the queue is empty. Cancelling the
  // wait throws operation_aborted.
  asio::awaitable<std::optional<StreamItem>> next() {
    if (pipe_->ended || (pipe_->sender_gone.load() && !pipe_->channel.ready())) {
      pipe_->ended = true;
      co_return std::nullopt;
    }
    std::optional<StreamItem> item = co_await pipe_->channel.async_receive(asio::use_awaitable);
    if (!item) pipe_->ended = true;
    co_return item;
  }

 private:
  std::shared_ptr<detail::TokenPipe> pipe_;
};

// A connected pair: the client's reader task keeps the sender, the engine reads the stream.
inline std::pair<TokenSender, TokenStream> token_channel(asio::any_io_executor executor) {
  auto pipe = std::make_shared<detail::TokenPipe>(std::move(executor), TokenStream::kCapacity);
  return {TokenSender(pipe), TokenStream(pipe)};
}

}  // namespace velm::react::llm
