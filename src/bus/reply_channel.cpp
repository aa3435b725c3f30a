#include "bus/reply_channel.hpp"

#include <future>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include "common/runtime.hpp"

namespace velm::bus {
namespace detail {

// Shared by every copy of one sender; its end is the stream's end.
struct SenderLink {
  explicit SenderLink(std::shared_ptr<ReplyChannelImpl> c) : channel(std::move(c)) {}
  ~SenderLink() { channel->async_send(boost::system::error_code{}, SendersGone{}, asio::detached); }

  std::shared_ptr<ReplyChannelImpl> channel;
};

}  // namespace detail

namespace {

detail::ReplySlot to_slot(StreamReply item) {
  if (auto* text = std::get_if<std::string>(&item)) return std::move(*text);
  return std::get<StreamFailure>(std::move(item));
}

}  // namespace

ReplySender::Offer ReplySender::offer(StreamReply& item) const {
  detail::ReplyChannelImpl& channel = *link_->channel;
  detail::ReplySlot slot = to_slot(std::move(item));
  if (channel.try_send(boost::system::error_code{}, std::move(slot))) return Offer::Accepted;
  // A refused slot is not moved from.
  if (auto* text = std::get_if<std::string>(&slot)) item = std::move(*text);
  else item = std::get<StreamFailure>(std::move(slot));
  return channel.is_open() ? Offer::Full : Offer::Stopped;
}

bool ReplySender::send_blocking(StreamReply item) const {
  if (const Offer offered = offer(item); offered != Offer::Full) return offered == Offer::Accepted;
  try {
    link_->channel->async_send(boost::system::error_code{}, to_slot(std::move(item)), asio::use_future).get();
    return true;
  } catch (const boost::system::system_error&) {
    return false;  // stopped
  }
}

// A completion is a hand-over to another runtime thread, so the channel is tried first.
asio::awaitable<bool> ReplySender::send(StreamReply item) const {
  const std::shared_ptr<detail::SenderLink> link = link_;
  if (const Offer offered = offer(item); offered != Offer::Full) co_return offered == Offer::Accepted;
  // Named: GCC 12 may destroy a temporary of a co_await expression twice.
  detail::ReplySlot slot = to_slot(std::move(item));
  auto sending = link->channel->async_send(boost::system::error_code{}, std::move(slot), asio::as_tuple(asio::use_awaitable));
  auto [ec] = co_await std::move(sending);
  co_return !ec;
}

ReplyChannel::ReplyChannel()
    : channel_(std::make_shared<detail::ReplyChannelImpl>(Runtime::instance().executor(), kCapacity)),
      first_sender_(std::make_shared<detail::SenderLink>(channel_)) {}

ReplySender ReplyChannel::take_sender() { return ReplySender(std::move(first_sender_)); }

asio::awaitable<std::optional<StreamReply>> ReplyChannel::next() {
  std::optional<detail::ReplySlot> ready;
  channel_->try_receive([&ready](boost::system::error_code ec, detail::ReplySlot slot) {
    if (!ec) ready.emplace(std::move(slot));
  });
  detail::ReplySlot slot;
  if (ready) {
    slot = std::move(*ready);
  } else {
    auto [ec, received] = co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) throw boost::system::system_error(ec);  // cancelled: nothing was taken
    slot = std::move(received);
  }
  if (auto* text = std::get_if<std::string>(&slot)) co_return StreamReply(std::move(*text));
  if (auto* failure = std::get_if<StreamFailure>(&slot)) co_return StreamReply(std::move(*failure));
  co_return std::nullopt;
}

void ReplyChannel::stop() {
  if (!channel_) return;  // moved from
  // Closed first so no send starts waiting after the cancel has woken those that wait.
  channel_->close();
  channel_->cancel();
}

}  // namespace velm::bus
