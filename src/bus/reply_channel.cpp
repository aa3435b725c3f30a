#include "bus/reply_channel.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include "bus/wakeup.hpp"
#include "common/runtime.hpp"

namespace velm::bus {
namespace detail {

struct ReplyLine {
  explicit ReplyLine(ReplyWriter w)
      : writer(std::move(w)), wakeup(std::make_shared<Wakeup>(Runtime::instance().executor())) {}

  // Lock held. The first end is the one that counts; what the writer holds goes with it.
  void end(Result<void, ZenohError> result) {
    if (outcome) return;
    outcome.emplace(std::move(result));
    writer = nullptr;
    wakeup->wake();
  }

  // Lock held: ends the stream, after telling the querier of its expiry when that is why.
  void close() {
    if (expire_asked.load() && !outcome && writer) (void)writer(StreamExpired{});
    end(Result<void, ZenohError>{});
  }

  // A stop asked for while a write held the line; that writer ends the stream after it.
  void end_if_stopped() {
    if (!stop_asked.load()) return;
    std::lock_guard lock(mutex);
    close();
  }

  std::mutex mutex;  // held for every write, so they go out one at a time
  std::atomic<bool> expire_asked{false};  // set before stop_asked, so whoever stops sees it
  std::atomic<bool> stop_asked{false};
  ReplyWriter writer;  // empty once ended or stopped
  std::optional<Result<void, ZenohError>> outcome;  // once the stream has ended
  std::shared_ptr<Wakeup> wakeup;
};

// Shared by every copy of one sender; its end is the stream's end.
struct SenderLink {
  explicit SenderLink(std::shared_ptr<ReplyLine> l) : line(std::move(l)) {}
  ~SenderLink() {
    std::lock_guard lock(line->mutex);
    line->close();
  }

  std::shared_ptr<ReplyLine> line;
};

}  // namespace detail

bool ReplySender::send_blocking(StreamReply item) const {
  detail::ReplyLine& line = *link_->line;
  bool sent = false;
  {
    std::lock_guard lock(line.mutex);
    if (line.outcome || !line.writer || line.stop_asked.load()) {
      line.close();
      return false;
    }
    Result<void, ZenohError> written = line.writer(item);
    sent = written.has_value();
    if (!written) line.end(std::move(written));
    else if (std::holds_alternative<StreamFailure>(item)) line.end(Result<void, ZenohError>{});
  }
  line.end_if_stopped();
  return sent;
}

ReplyChannel::ReplyChannel(ReplyWriter writer)
    : line_(std::make_shared<detail::ReplyLine>(std::move(writer))),
      first_sender_(std::make_shared<detail::SenderLink>(line_)) {}

ReplySender ReplyChannel::take_sender() { return ReplySender(std::move(first_sender_)); }

asio::awaitable<Result<void, ZenohError>> ReplyChannel::ended() {
  const std::shared_ptr<detail::ReplyLine> line = line_;
  for (;;) {
    std::optional<Result<void, ZenohError>> outcome;
    {
      std::lock_guard lock(line->mutex);
      outcome = line->outcome;
    }
    if (outcome) co_return std::move(*outcome);
    if (line->stop_asked.load()) co_return Result<void, ZenohError>{};
    co_await line->wakeup->wait();
  }
}

bool ReplyChannel::has_ended() const {
  if (line_->stop_asked.load()) return true;
  std::lock_guard lock(line_->mutex);
  return line_->outcome.has_value();
}

void ReplyChannel::stop() {
  if (!line_) return;  // moved from
  line_->stop_asked.store(true);
  line_->wakeup->wake();
  if (line_->expire_asked.load()) return;  // the expiry ends it, with its error reply
  // A write under way keeps the line: its writer ends the stream once it is out.
  std::unique_lock lock(line_->mutex, std::try_to_lock);
  if (lock.owns_lock()) line_->end(Result<void, ZenohError>{});
}

void ReplyChannel::expire() {
  if (!line_) return;  // moved from
  line_->expire_asked.store(true);
  line_->stop_asked.store(true);
  line_->wakeup->wake();
  try {
    Runtime::instance().blocking().submit([line = line_] {
      std::lock_guard lock(line->mutex);
      line->close();
    });
  } catch (...) {
    // No thread to write it: the stream ends untold, unless a write under way tells it.
    std::unique_lock lock(line_->mutex, std::try_to_lock);
    if (lock.owns_lock()) line_->end(Result<void, ZenohError>{});
  }
}

}  // namespace velm::bus
