#include "bus/reply_stream.hpp"

#include <atomic>

#include "bus/query.hpp"
#include "bus/reply.hpp"
#include "bus/stream_cancels.hpp"
#include "common/runtime.hpp"

namespace velm::bus {
namespace {

// An error reply ends the stream; what may come after it is dropped. It reads as it would for
// a single-reply query; the library's time-out too, once a reply came: as a time-out.
struct StreamTarget {
  std::shared_ptr<ReplyStream::ReplyInbox> inbox;
  std::atomic<bool> replied{false};

  void take(ReplyHandle reply) {
    if (vz_reply_is_ok(reply.get())) {
      replied.store(true);
      return inbox->deliver(reply_payload(reply));
    }
    std::optional<std::string> text = served_error_text(reply);
    if (!text && !replied.load()) text = kNoRepliesMessage;
    // Closed before the reader sees the error: a reader that then drops the stream sends no
    // cancel notice for a query the server has finished with.
    inbox->deliver_last(text ? ZenohError::query(std::move(*text)) : ZenohError::timeout());
  }
  void finish() { inbox->end(false); }
};

}  // namespace

bool ended_by_time_out(const ZenohError& error) {
  return error.kind() == ZenohError::Kind::Timeout || error == ZenohError::query(kNoRepliesMessage);
}

ReplyStream::ReplyStream()
    : wakeup_(std::make_shared<Wakeup>(Runtime::instance().executor())), inbox_(std::make_shared<ReplyInbox>(wakeup_)) {}

ReplyStream::~ReplyStream() {
  if (!inbox_) return;  // moved from
  if (cancel_ && !inbox_->closed()) send_stream_cancel(cancel_->session, cancel_->stream_id);
  inbox_->end(true);
}

vz_reply_sink ReplyStream::sink() const { return reply_sink(std::make_shared<StreamTarget>(inbox_)); }

asio::awaitable<ReplyStream::Next> ReplyStream::next() { return next_item(inbox_, wakeup_); }

}  // namespace velm::bus
