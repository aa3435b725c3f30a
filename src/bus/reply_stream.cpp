#include "bus/reply_stream.hpp"

#include <atomic>
#include <mutex>

#include "bus/query.hpp"
#include "bus/reply.hpp"
#include "bus/stream_cancels.hpp"
#include "common/runtime.hpp"

namespace velm::bus {
namespace {

// Takes the replies on the library's threads, which may deliver side by side.
class StreamTarget {
 public:
  StreamTarget(std::shared_ptr<ReplyStream::ReplyInbox> inbox, ReplyStream::Clock::time_point deadline)
      : inbox_(std::move(inbox)), deadline_(deadline) {}

  void take(ReplyHandle reply) {
    if (ReplyStream::Clock::now() >= deadline_) return inbox_->deliver_last(timed_out());
    if (vz_reply_is_ok(reply.get())) {
      auto text = reply_text(reply);
      if (!text) return pass_over(std::move(text).error());
      read_one_.store(true);
      return inbox_->deliver(std::move(*text));
    }
    std::optional<std::string> text = served_error_text(reply);
    // Closed before the reader sees the error: a reader that then drops the stream sends no
    // cancel notice for a query the server has finished with.
    inbox_->deliver_last(text ? ZenohError::query(std::move(*text)) : timed_out());
  }

  void finish() {
    if (ReplyStream::Clock::now() >= deadline_) inbox_->deliver_last(timed_out());
    else if (auto unreadable = unreadable_only()) inbox_->deliver_last(std::move(*unreadable));
    inbox_->end(false);
  }

 private:
  void pass_over(ZenohError reason) {
    std::lock_guard lock(mutex_);
    if (!first_unreadable_) first_unreadable_ = std::move(reason);
  }

  std::optional<ZenohError> unreadable_only() {
    if (read_one_.load()) return std::nullopt;
    std::lock_guard lock(mutex_);
    return first_unreadable_;
  }

  // As a single-reply query reads it: a time-out once a reply was read, else the reason no
  // reply could be read, else no reply.
  ZenohError timed_out() {
    if (read_one_.load()) return ZenohError::timeout();
    return unreadable_only().value_or(ZenohError::query(kNoRepliesMessage));
  }

  std::shared_ptr<ReplyStream::ReplyInbox> inbox_;
  const ReplyStream::Clock::time_point deadline_;
  std::atomic<bool> read_one_{false};
  std::mutex mutex_;
  std::optional<ZenohError> first_unreadable_;
};

}  // namespace

bool ended_by_time_out(const ZenohError& error) {
  return error.kind() == ZenohError::Kind::Timeout || error == ZenohError::query(kNoRepliesMessage);
}

ReplyStream::ReplyStream()
    : wakeup_(std::make_shared<Wakeup>(Runtime::instance().executor())), inbox_(std::make_shared<ReplyInbox>(wakeup_)) {}

void ReplyStream::stop() {
  if (!inbox_) return;  // moved from
  if (cancel_ && !inbox_->closed()) send_stream_cancel(cancel_->session, cancel_->stream_id);
  inbox_->end(true);
}

vz_reply_sink ReplyStream::sink(Clock::time_point deadline) const {
  return reply_sink(std::make_shared<StreamTarget>(inbox_, deadline));
}

asio::awaitable<ReplyStream::Next> ReplyStream::next() { return next_item(inbox_, wakeup_); }

}  // namespace velm::bus
