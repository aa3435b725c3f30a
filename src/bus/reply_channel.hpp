// The replies of one streamed query on their way from its handler to the serving loop, which
// sends each as it comes. Senders may be copied and used from any thread; the stream ends when
// the last copy is gone, and once the loop has stopped every send fails.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace velm::bus {

namespace asio = boost::asio;

// Ends the stream with the error reply "Stream handler error: {text}".
struct StreamFailure {
  std::string text;
};

using StreamReply = std::variant<std::string, StreamFailure>;

namespace detail {
struct SendersGone {};
using ReplySlot = std::variant<std::string, StreamFailure, SendersGone>;
using ReplyChannelImpl = asio::experimental::concurrent_channel<void(boost::system::error_code, ReplySlot)>;
struct SenderLink;
}  // namespace detail

class ReplySender {
 public:
  enum class Offer { Accepted, Full, Stopped };

  // Never waits; a refused item is left as it was.
  Offer offer(StreamReply& item) const;
  // Blocks the calling thread while the channel is full; false once the stream has stopped.
  bool send_blocking(StreamReply item) const;
  // The same without holding a thread while it waits.
  asio::awaitable<bool> send(StreamReply item) const;

 private:
  friend class ReplyChannel;
  explicit ReplySender(std::shared_ptr<detail::SenderLink> link) : link_(std::move(link)) {}

  std::shared_ptr<detail::SenderLink> link_;
};

class ReplyChannel {
 public:
  static constexpr std::size_t kCapacity = 32;

  ReplyChannel();
  ReplyChannel(ReplyChannel&&) noexcept = default;
  ~ReplyChannel() { stop(); }

  // The one original sender; copy it to hand it out.
  ReplySender take_sender();

  // The next item in the order sent; nothing once every sender is gone and all is taken.
  asio::awaitable<std::optional<StreamReply>> next();

  // Takes no more: queued items are dropped and every send fails from now on.
  void stop();

 private:
  std::shared_ptr<detail::ReplyChannelImpl> channel_;
  std::shared_ptr<detail::SenderLink> first_sender_;
};

}  // namespace velm::bus
