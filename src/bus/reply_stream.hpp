// The receiving end of a streamed query: a bounded channel of 32 items fed by a task that
// forwards the get's replies as they come. Dropping it does not stop the task, which drains
// the get to its end and discards what it can no longer deliver.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "bus/receive_queue.hpp"
#include "bus/zenoh_error.hpp"

namespace velm::bus {

class ReplyStream {
 public:
  static constexpr std::size_t kCapacity = 32;

  // A good reply's payload, undecoded, or the error an error reply became.
  using Item = std::variant<std::vector<std::uint8_t>, ZenohError>;
  // An item, or nothing at the end of the stream.
  using Next = std::optional<Item>;

  // Starts the forwarding task for the get's replies.
  explicit ReplyStream(ReplyQueue replies);
  ReplyStream(ReplyStream&&) noexcept = default;
  ReplyStream& operator=(ReplyStream&&) noexcept = default;
  ~ReplyStream();

  // Waits for the next item; after the end, every call yields the end at once.
  asio::awaitable<Next> next();
  // The next item or the end if one is at hand; nothing when the wait would be needed.
  std::optional<Next> try_next();

 private:
  struct End {};
  using Slot = std::variant<std::vector<std::uint8_t>, ZenohError, End>;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Slot)>;

  static asio::awaitable<void> deliver(Channel& channel, Slot slot);
  static asio::awaitable<void> forward(ReplyQueue replies, std::shared_ptr<Channel> channel);
  Next taken(Slot slot);

  std::shared_ptr<Channel> channel_;
  bool ended_ = false;
};

}  // namespace velm::bus
