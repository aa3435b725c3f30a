#include "bus/reply_stream.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "bus/reply.hpp"
#include "common/runtime.hpp"

namespace velm::bus {
namespace {

// On the library's threads: one item per reply, never block, never throw. An error reply
// ends the stream; what may come after it is dropped.
extern "C" void reply_trampoline(void* context, vz_reply* raw) noexcept {
  const auto& inbox = *static_cast<std::shared_ptr<ReplyStream::ReplyInbox>*>(context);
  ReplyHandle reply(raw);
  try {
    if (vz_reply_is_ok(reply.get())) return inbox->deliver(reply_payload(reply));
    inbox->deliver(ZenohError::query(describe_error_reply(reply)));
    inbox->end(false);
  } catch (...) {
    // Out of memory while copying a payload: the reply is lost rather than the process.
  }
}

extern "C" void reply_sink_drop_trampoline(void* context) noexcept {
  auto* inbox = static_cast<std::shared_ptr<ReplyStream::ReplyInbox>*>(context);
  try {
    (*inbox)->end(false);
  } catch (...) {
  }
  delete inbox;
}

// The next item or the end if one is at hand.
std::optional<ReplyStream::Next> ready(ReplyStream::ReplyInbox& inbox) {
  if (std::optional<ReplyStream::Item> item = inbox.try_take()) return ReplyStream::Next(std::move(*item));
  if (inbox.ended()) return ReplyStream::Next{};
  return std::nullopt;
}

}  // namespace

ReplyStream::ReplyStream()
    : wakeup_(std::make_shared<Wakeup>(Runtime::instance().executor())), inbox_(std::make_shared<ReplyInbox>(wakeup_)) {}

ReplyStream::~ReplyStream() {
  if (inbox_) inbox_->end(true);  // else moved from
}

vz_reply_sink ReplyStream::sink() const {
  return vz_reply_sink{new std::shared_ptr<ReplyInbox>(inbox_), &reply_trampoline, &reply_sink_drop_trampoline};
}

asio::awaitable<ReplyStream::Next> ReplyStream::next() {
  // Shared, so the stream may be moved while this waits.
  const std::shared_ptr<ReplyInbox> inbox = inbox_;
  const std::shared_ptr<Wakeup> wakeup = wakeup_;
  for (;;) {
    // A wait woken by a reply after its caller was cancelled must leave the reply queued.
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (std::optional<Next> got = ready(*inbox)) co_return std::move(*got);
    co_await wakeup->wait();
  }
}

}  // namespace velm::bus
