/*
 * Sends gets on a topic with the querier's terms in the attachment, and gathers the replies either
 * for one answer or for a stream. For single answers, RequestSink collects replies on the
 * library's threads into CollectedReplies and passes them to a `done` callback once both the send
 * has returned and the get is finalised, in whichever order those happen. The coroutine forms wrap
 * that callback in a Handover, which hands the result to a coroutine waiting on the runtime.
 * open_stream sends to a ReplyStream's sink instead, and registers its cancellation only after the
 * send succeeds.
 */
#include "bus/query.hpp"

#include <functional>
#include <mutex>

#include "bus/query_terms.hpp"
#include "bus/reply.hpp"
#include "bus/wakeup.hpp"
#include "common/runtime.hpp"
#include "common/uuid.hpp"

namespace velm::bus {
namespace {

struct GetRequest {
  std::span<const std::uint8_t> payload;
  std::string_view attachment;
  std::optional<std::chrono::milliseconds> timeout;
};

// Unconsolidated: the library would keep one reply per key, so another peer's reply on our
// key could take the place of ours.
vz_get_options get_options(const GetRequest& request) {
  // A negative timeout is clamped to zero (-5 ms becomes 0). When no timeout is given, timeout_ms
  // is 0 with has_timeout false, so the library uses its own default.
  return vz_get_options{
      .payload = request.payload.data(),
      .payload_len = request.payload.size(),
      .has_payload = true,
      .attachment = c_bytes(request.attachment),
      .attachment_len = request.attachment.size(),
      .has_attachment = !request.attachment.empty(),
      .timeout_ms = request.timeout ? static_cast<std::uint64_t>(std::max<std::int64_t>(request.timeout->count(), 0)) : 0,
      .has_timeout = request.timeout.has_value(),
      .consolidation = VZ_CONSOLIDATION_NONE,
      .capacity = 0,  // a sink has no queue
  };
}

// A get whose replies go to the sink, on the library's threads.
Result<void, ZenohError> send_get_to_sink(const Session& session, const std::string& topic, const GetRequest& request,
                                          vz_reply_sink sink) {
  const vz_get_options options = get_options(request);
  CallError error;
  if (!vz_session_get_sink(session.get(), c_bytes(topic), topic.size(), &options, sink, error.out())) {
    return err(ZenohError::session(error.text()));
  }
  return {};
}

using Collected = std::function<void(CollectedReplies)>;

// The library's side of a single-reply request: replies are collected on the threads that
// deliver them, and the get's finalisation hands them on. A finalisation that comes before
// the sender has handed over `done` leaves them for it.
class RequestSink {
 public:
  // After a successful send: `done` gets the replies now or when the get is finalised.
  void hand_over(Collected done) {
    // Whether `done` is stored or run here is decided under the lock, so finish and hand_over
    // never both run it and never both skip it.
    std::optional<CollectedReplies> collected;
    {
      std::lock_guard lock(mutex_);
      if (!finished_) {
        done_ = std::move(done);
        return;
      }
      collected = std::move(collected_);
    }
    // `done` runs outside the lock, so it may take the lock-free path through user code without
    // blocking take or finish.
    done(std::move(*collected));
  }

  void take(ReplyHandle reply) {
    std::lock_guard lock(mutex_);
    collected_.add(reply);
  }

  void finish() {
    Collected done;
    {
      std::lock_guard lock(mutex_);
      // Set even when `done` is not here yet, so a later hand_over runs `done` at once with the
      // replies kept here.
      finished_ = true;
      if (!done_) return;
      done = std::move(done_);
    }
    done(std::move(collected_));
  }

 private:
  std::mutex mutex_;
  CollectedReplies collected_;
  Collected done_;
  bool finished_ = false;
};

// What one side hands over once, from any thread, for a coroutine on the runtime to take.
template <class T>
struct Handover {
  std::mutex mutex;
  std::optional<T> value;
  std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>(Runtime::instance().executor());

  // The value is stored before the wakeup, so a waiter that rechecks after waking finds it.
  void give(T given) {
    {
      std::lock_guard lock(mutex);
      value.emplace(std::move(given));
    }
    wakeup->wake();
  }
};

template <class T>
asio::awaitable<T> taken(std::shared_ptr<Handover<T>> handover) {
  // The value is checked under the lock again after every wakeup, so a wakeup that comes without a
  // value only leads to another wait.
  for (;;) {
    {
      std::lock_guard lock(handover->mutex);
      if (handover->value) co_return std::move(*handover->value);
    }
    co_await handover->wakeup->wait();
  }
}

// Our terms for the serving side (see query_terms.hpp): the time the querier waits, and the
// stream's id.
std::string terms_of(std::optional<std::chrono::milliseconds> timeout, std::string stream_id = {}) {
  // The serving side always receives a deadline: without a timeout it is kDefaultQueryTimeout, the
  // library's own default.
  return write_query_terms(QueryTerms{.time_left = timeout.value_or(kDefaultQueryTimeout), .stream_id = std::move(stream_id)});
}

}  // namespace

void CollectedReplies::add(const ReplyHandle& reply) {
  // Once a readable good reply is kept, every later reply is ignored.
  if (good) return;
  if (vz_reply_is_ok(reply.get())) {
    auto text = reply_text(reply);
    if (text) good = std::move(*text);
    else if (!first_error) first_error = std::move(text).error();
    return;
  }
  std::optional<std::string> text = served_error_text(reply);
  // An error reply that carries no served error text is taken as the get's time-out rather than as
  // a failure.
  if (!text) timed_out = true;
  else if (!first_error) first_error = ZenohError::query(std::move(*text));
}

Result<std::string, ZenohError> CollectedReplies::first_good() const {
  if (good) return *good;
  // The first failure takes precedence; only when none came does the request fail with
  // kNoRepliesMessage.
  return err(first_error ? *first_error : ZenohError::query(kNoRepliesMessage));
}

std::string StreamOpenError::display() const {
  return std::visit([](const auto& error) { return error.display(); }, cause);
}

Result<void, ZenohError> Query::send_collecting(std::span<const std::uint8_t> payload,
                                                std::optional<std::chrono::milliseconds> timeout,
                                                std::function<void(CollectedReplies)> done) const {
  // No sink is made and nothing is sent without a session.
  if (!session_) return err(ZenohError::not_connected());
  auto sink = std::make_shared<RequestSink>();
  const std::string terms = terms_of(timeout);
  auto sent = send_get_to_sink(*session_, topic_, GetRequest{.payload = payload, .attachment = terms, .timeout = timeout},
                               reply_sink(sink));
  // On a failed send, hand_over is never reached, so `done` is never called.
  if (!sent) return sent;
  sink->hand_over(std::move(done));
  return {};
}

asio::awaitable<Result<CollectedReplies, ZenohError>> Query::query_internal_bytes(
    std::vector<std::uint8_t> payload, std::optional<std::chrono::milliseconds> timeout) const {
  auto handover = std::make_shared<Handover<CollectedReplies>>();
  // The callback only stores and wakes, so whichever thread finalises the get does not block.
  auto sent = send_collecting(payload, timeout, [handover](CollectedReplies collected) { handover->give(std::move(collected)); });
  if (!sent) co_return err(std::move(sent).error());
  co_return co_await taken(handover);
}

Result<void, ZenohError> Query::send_request(std::string_view payload, std::optional<std::chrono::milliseconds> timeout,
                                              RequestDone done) const {
  auto encoded = Codec::encode(payload);
  if (!encoded) return err(ZenohError::serialization(encoded.error().display()));
  // Only the outcome of first_good reaches `done`; whether the get timed out is dropped here.
  return send_collecting(*encoded, timeout, [done = std::move(done)](CollectedReplies collected) {
    done(collected.first_good());
  });
}

asio::awaitable<Result<std::string, ZenohError>> Query::query(std::string payload) const {
  return request(std::move(payload), std::nullopt);
}

asio::awaitable<Result<std::string, ZenohError>> Query::query_with_timeout(std::string payload,
                                                                           std::chrono::milliseconds timeout) const {
  return request(std::move(payload), timeout);
}

asio::awaitable<Result<std::string, ZenohError>> Query::request(std::string payload,
                                                                std::optional<std::chrono::milliseconds> timeout) const {
  auto collecting = collect_replies(std::move(payload), timeout);
  auto collected = co_await std::move(collecting);
  if (!collected) co_return err(std::move(collected).error());
  co_return collected->first_good();
}

asio::awaitable<Result<CollectedReplies, ZenohError>> Query::collect_replies(
    std::string payload, std::optional<std::chrono::milliseconds> timeout) const {
  auto encoded = Codec::encode(payload);
  if (!encoded) co_return err(ZenohError::serialization(encoded.error().display()));
  auto collecting = query_internal_bytes(std::move(*encoded), timeout);
  co_return co_await std::move(collecting);
}

Result<ReplyStream, StreamOpenError> Query::open_stream(std::string_view payload,
                                                       std::optional<std::chrono::milliseconds> timeout) const {
  auto encoded = Codec::encode(payload);
  // Encoding is checked before the session, the reverse of send_collecting's order.
  if (!encoded) return err(StreamOpenError{std::move(encoded).error()});
  if (!session_) return err(StreamOpenError{ZenohError::not_connected()});
  ReplyStream stream;
  // A fresh id for each stream; it travels in the terms so that a cancel notice can name this
  // stream.
  std::string stream_id = new_uuid_v4();
  const std::string terms = terms_of(timeout, stream_id);
  const GetRequest request{.payload = *encoded, .attachment = terms, .timeout = timeout};
  // Counted before the get goes out: the library's clock and the server's start later.
  const auto deadline = deadline_after(timeout.value_or(kDefaultQueryTimeout));
  if (auto sent = send_get_to_sink(*session_, topic_, request, stream.sink(deadline)); !sent) {
    return err(StreamOpenError{std::move(sent).error()});
  }
  // Cancellation is set up only once the get has gone out; a failed send returns before it.
  stream.cancel_when_dropped(*session_, std::move(stream_id));
  return stream;
}

}  // namespace velm::bus
