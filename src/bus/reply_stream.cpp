#include "bus/reply_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "bus/reply.hpp"
#include "common/runtime.hpp"

namespace velm::bus {
ReplyStream::ReplyStream(ReplyQueue replies)
    : channel_(std::make_shared<Channel>(Runtime::instance().executor(), kCapacity)) {
  asio::co_spawn(Runtime::instance().make_strand(), forward(std::move(replies), channel_), asio::detached);
}

ReplyStream::~ReplyStream() {
  if (!channel_) return;  // moved from
  // Closed first so no send starts waiting after the cancel has woken those that wait.
  channel_->close();
  channel_->cancel();
}

// Every completion of a channel operation is a hand-over to another runtime thread, so what can
// be done at once is tried first.
asio::awaitable<void> ReplyStream::deliver(Channel& channel, Slot slot) {
  if (channel.try_send(boost::system::error_code{}, std::move(slot))) co_return;  // a refused slot is not moved from
  // Fails only once the receiving end is gone; the get is drained to its end regardless.
  (void)co_await channel.async_send(boost::system::error_code{}, std::move(slot), asio::as_tuple(asio::use_awaitable));
}

// Calls are made before their co_await: GCC 12 may destroy arguments by value there twice.
asio::awaitable<void> ReplyStream::forward(ReplyQueue replies, std::shared_ptr<Channel> channel) {
  for (;;) {
    std::optional<ReplyHandle> reply = co_await replies.next();
    if (!reply) break;
    if (vz_reply_is_ok(reply->get())) {
      auto delivering = deliver(*channel, reply_payload(*reply));
      co_await std::move(delivering);
      continue;
    }
    auto delivering = deliver(*channel, ZenohError::query(describe_error_reply(*reply)));
    co_await std::move(delivering);
    break;
  }
  auto ending = deliver(*channel, End{});
  co_await std::move(ending);
}

asio::awaitable<ReplyStream::Next> ReplyStream::next() {
  if (std::optional<Next> ready = try_next()) co_return std::move(*ready);
  auto [ec, slot] = co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) throw boost::system::system_error(ec);  // cancelled: nothing was taken
  co_return taken(std::move(slot));
}

std::optional<ReplyStream::Next> ReplyStream::try_next() {
  if (ended_) return Next{};
  std::optional<Slot> got;
  channel_->try_receive([&got](boost::system::error_code ec, Slot slot) {
    if (!ec) got.emplace(std::move(slot));
  });
  if (!got) return std::nullopt;
  return taken(std::move(*got));
}

ReplyStream::Next ReplyStream::taken(Slot slot) {
  if (std::holds_alternative<End>(slot)) {
    ended_ = true;
    return std::nullopt;
  }
  if (auto* error = std::get_if<ZenohError>(&slot)) return Item(std::move(*error));
  return Item(std::move(std::get<std::vector<std::uint8_t>>(slot)));
}

}  // namespace velm::bus
