#include "bus/pool_serving.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "bus/reply.hpp"
#include "bus/serving.hpp"
#include "bus/stream_cancels.hpp"
#include "bus/turned_away_queries.hpp"
#include "common/runtime.hpp"

namespace velm::bus {
namespace {

using Clock = QueryHandle::Clock;

// Writes one item of a stream for its querier. A failed reply is told to the querier when
// the query can still carry an error reply. The writer owns the query, so the stream's end
// finalises it on the thread that ends the stream.
ReplyWriter stream_writer(std::string topic, QueryHandle query) {
  return [topic = std::move(topic), query = std::make_shared<const QueryHandle>(std::move(query))](
             const StreamReply& item) -> Result<void, ZenohError> {
    if (const auto* failure = std::get_if<StreamFailure>(&item)) {
      (void)send_error_reply(*query, "Stream handler error: " + failure->text);
      return {};
    }
    if (std::holds_alternative<StreamExpired>(item)) {
      (void)send_error_reply(*query, kTimeoutReply);
      return {};
    }
    auto sent = send_reply(*query, topic, std::get<std::string_view>(item));
    if (!sent && sent.error().kind() == ZenohError::Kind::Query) {
      (void)send_error_reply(*query, "Reply error: " + sent.error().message());
    }
    return sent;
  };
}

// What ends a stream before its handler does: the time stream_end gives, which expires it,
// and the querier's cancel notice, which stops it. Dropped when the stream is over.
class StreamEnds {
 public:
  StreamEnds(Clock::time_point end, std::string stream_id, const std::shared_ptr<ReplyChannel>& channel,
             std::shared_ptr<StreamCancels> cancels)
      : expiry_(Runtime::instance().executor(), end),
        watched_(std::move(cancels), std::move(stream_id), [channel = std::weak_ptr<ReplyChannel>(channel)] {
          if (auto held = channel.lock()) held->stop();
        }) {
    if (watched_.dropped_already()) return;
    expiry_.async_wait([channel = std::weak_ptr<ReplyChannel>(channel)](boost::system::error_code ec) {
      if (auto held = channel.lock(); held && !ec) held->expire();
    });
  }
  StreamEnds(const StreamEnds&) = delete;
  StreamEnds& operator=(const StreamEnds&) = delete;
  ~StreamEnds() { expiry_.cancel(); }

  // The querier let go of the stream before it was served: nothing watches it.
  bool cancelled() const noexcept { return watched_.dropped_already(); }

 private:
  asio::steady_timer expiry_;
  WatchedStream watched_;
};

// Until the kept sender is gone or the stream stopped, its expiry included.
asio::awaitable<void> wait_for_kept_sender(std::shared_ptr<ReplyChannel> channel) {
  (void)co_await channel->ended();
}

}  // namespace

Clock::time_point stream_end(std::optional<Clock::time_point> deadline, Clock::time_point now) {
  if (!deadline) return now + kKeptSenderLimit;
  return std::min(*deadline, now + kLongestStreamDeadline);
}

std::shared_ptr<PoolServing> PoolServing::start(std::string topic, QueryQueue queries, PoolHandler handler) {
  std::shared_ptr<StreamCancels> heard;  // only a stream is cancelled
  if (std::holds_alternative<StreamHandler>(handler)) heard = StreamCancels::looking_in(queries, topic);
  auto serving = std::make_shared<PoolServing>(std::move(topic), std::move(queries), std::move(handler),
                                                 std::move(heard));
  serving->queries_->wakeup()->listen([weak = std::weak_ptr<PoolServing>(serving)] {
    if (auto self = weak.lock()) self->wake();
  });
  serving->wake();
  return serving;
}

PoolServing::PoolServing(std::string topic, QueryQueue queries, PoolHandler handler,
                             std::shared_ptr<StreamCancels> cancels)
    : topic_(std::move(topic)), handler_(std::move(handler)), cancels_(std::move(cancels)), queries_(std::move(queries)) {}

void PoolServing::stop() {
  std::optional<QueryQueue> undeclared;  // dropped outside the lock
  std::shared_ptr<ReplyChannel> current;
  {
    std::lock_guard lock(mutex_);
    undeclared.swap(queries_);
    current = current_;
  }
  if (current) current->stop();
}

void PoolServing::wake() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (busy_ || !queries_) return;
    busy_ = true;
  }
  serve_on_pool();
}

void PoolServing::serve_on_pool() noexcept {
  try {
    BlockingPool& pool = Runtime::instance().blocking();
    if (pool.try_submit_callback([self = shared_from_this()] { self->serve(); })) return;
    // Rather than silence until their deadline; a reply may wait, so not on this thread.
    pool.submit([self = shared_from_this()] { self->turn_away_waiting(); });
  } catch (...) {
    // No thread could take it: the next query's arrival tries again.
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
}

void PoolServing::serve() {
  while (std::optional<QueryHandle> query = take()) {
    if (!serve_one(std::move(*query))) return;
  }
}

void PoolServing::turn_away_waiting() {
  while (std::optional<QueryHandle> query = take()) {
    if (!query->expired()) TurnedAwayQueries::line().answer(std::move(*query), std::string(kNoThreadFree));
  }
}

std::optional<QueryHandle> PoolServing::take() {
  std::lock_guard lock(mutex_);
  bool ended = false;
  std::optional<QueryHandle> query = queries_ ? queries_->poll(ended) : std::nullopt;
  if (!query) busy_ = false;  // under the lock, so an arrival after the look starts serving again
  return query;
}

bool PoolServing::serve_one(QueryHandle query) {
  // Its querier has given up, or dropped the stream while it waited: released unserved.
  if (query.expired() || query.stream_dropped()) return true;
  if (const auto* answer = std::get_if<BlockingQueryHandler>(&handler_)) {
    (void)answer_query(topic_, query, *answer);
    return true;
  }
  auto request = request_text(query);
  if (!request) return true;  // unreadable: released unanswered
  const Clock::time_point end = stream_end(query.deadline(), Clock::now());
  std::string stream_id = query.stream_id();
  auto channel = std::make_shared<ReplyChannel>(stream_writer(topic_, std::move(query)));
  auto ends = std::make_shared<StreamEnds>(end, std::move(stream_id), channel, cancels_);
  if (ends->cancelled()) return true;  // dropped by its querier while queued: the channel releases the query
  {
    std::lock_guard lock(mutex_);
    if (!queries_) return true;  // stopped meanwhile; the channel releases the query
    current_ = channel;
  }
  std::get<StreamHandler>(handler_)(std::move(*request), channel->take_sender());
  if (channel->has_ended()) {
    release_current(channel);
    return true;
  }
  // The handler kept a copy of the sender: the query stays open until it goes or `ends`
  // ends it, then serving goes on from the runtime.
  auto waiting = wait_for_kept_sender(channel);
  asio::co_spawn(Runtime::instance().executor(), std::move(waiting),
                 [self = shared_from_this(), channel, ends](std::exception_ptr) {
                   channel->stop();  // a sender still held fails from now on
                   self->release_current(channel);
                   self->serve_on_pool();
                 });
  return false;
}

void PoolServing::release_current(const std::shared_ptr<ReplyChannel>& channel) {
  std::lock_guard lock(mutex_);
  if (current_ == channel) current_.reset();
}

}  // namespace velm::bus
