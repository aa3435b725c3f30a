#include "bus/reply_stream.hpp"

#include "bus/reply.hpp"
#include "bus/stream_cancels.hpp"
#include "common/runtime.hpp"

namespace velm::bus {
namespace {

// An error reply ends the stream; what may come after it is dropped.
struct StreamTarget {
  std::shared_ptr<ReplyStream::ReplyInbox> inbox;

  void take(ReplyHandle reply) {
    if (vz_reply_is_ok(reply.get())) return inbox->deliver(reply_payload(reply));
    inbox->deliver(ZenohError::query(describe_error_reply(reply)));
    inbox->end(false);
  }
  void finish() { inbox->end(false); }
};

}  // namespace

ReplyStream::ReplyStream()
    : wakeup_(std::make_shared<Wakeup>(Runtime::instance().executor())), inbox_(std::make_shared<ReplyInbox>(wakeup_)) {}

ReplyStream::~ReplyStream() {
  if (!inbox_) return;  // moved from
  if (cancel_ && !inbox_->closed()) send_stream_cancel(cancel_->session, cancel_->stream_id);
  inbox_->end(true);
}

vz_reply_sink ReplyStream::sink() const { return reply_sink(std::make_shared<StreamTarget>(StreamTarget{inbox_})); }

asio::awaitable<ReplyStream::Next> ReplyStream::next() { return next_item(inbox_, wakeup_); }

}  // namespace velm::bus
