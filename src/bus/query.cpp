#include "bus/query.hpp"

#include <mutex>

#include "bus/query_terms.hpp"
#include "bus/reply.hpp"
#include "common/runtime.hpp"
#include "common/uuid.hpp"

namespace velm::bus {
namespace {

// The library's default room for a get's reply FIFO.
constexpr std::size_t kReplyQueueSize = 256;

struct GetRequest {
  std::span<const std::uint8_t> payload;
  std::string_view attachment;
  std::optional<std::chrono::milliseconds> timeout;
  vz_consolidation consolidation = VZ_CONSOLIDATION_DEFAULT;
};

vz_get_options get_options(const GetRequest& request) {
  return vz_get_options{
      .payload = request.payload.data(),
      .payload_len = request.payload.size(),
      .has_payload = true,
      .attachment = c_bytes(request.attachment),
      .attachment_len = request.attachment.size(),
      .has_attachment = !request.attachment.empty(),
      .timeout_ms = request.timeout ? static_cast<std::uint64_t>(std::max<std::int64_t>(request.timeout->count(), 0)) : 0,
      .has_timeout = request.timeout.has_value(),
      .consolidation = request.consolidation,
      .capacity = kReplyQueueSize,
  };
}

Result<ReplyQueue, ZenohError> send_get(const Session& session, const std::string& topic, const GetRequest& request) {
  const vz_get_options options = get_options(request);
  auto wakeup = std::make_shared<Wakeup>(Runtime::instance().executor());
  CallError error;
  GetHandle get(vz_session_get(session.get(), c_bytes(topic), topic.size(), &options, wakeup->notify(), error.out()));
  if (!get) return err(ZenohError::session(error.text()));
  return ReplyQueue(std::move(get), std::move(wakeup));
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

// The library's side of a single-reply request: replies are collected on the threads that
// deliver them, and the get's finalisation hands the outcome on. A finalisation that comes
// before the sender has handed over `done` leaves the outcome for it.
class RequestSink {
 public:
  // After a successful send: `done` gets the outcome now or when the get is finalised.
  void hand_over(RequestDone done) {
    std::optional<Result<std::string, ZenohError>> outcome;
    {
      std::lock_guard lock(mutex_);
      if (!finished_) {
        done_ = std::move(done);
        return;
      }
      outcome = std::move(finished_);
    }
    done(std::move(*outcome));
  }

  void take(ReplyHandle reply) {
    std::lock_guard lock(mutex_);
    collected_.add(reply);
  }

  void finish() {
    RequestDone done;
    std::optional<Result<std::string, ZenohError>> outcome;
    {
      std::lock_guard lock(mutex_);
      outcome.emplace(collected_.first_good());
      if (!done_) {
        finished_ = std::move(outcome);
        return;
      }
      done = std::move(done_);
    }
    done(std::move(*outcome));
  }

 private:
  std::mutex mutex_;
  CollectedReplies collected_;
  RequestDone done_;
  std::optional<Result<std::string, ZenohError>> finished_;
};

// Our terms for the serving side (see query_terms.hpp): the time the querier waits, and the
// stream's id.
std::string terms_of(std::optional<std::chrono::milliseconds> timeout, std::string stream_id = {}) {
  return write_query_terms(QueryTerms{.time_left = timeout.value_or(kDefaultQueryTimeout), .stream_id = std::move(stream_id)});
}

}  // namespace

void CollectedReplies::add(const ReplyHandle& reply) {
  if (vz_reply_is_ok(reply.get())) {
    if (!good) good = reply_payload(reply);
    return;
  }
  std::optional<std::string> text = served_error_text(reply);
  if (!text) timed_out = true;
  else if (!first_error) first_error = std::move(text);
}

Result<std::string, ZenohError> CollectedReplies::first_good() const {
  if (!good) return err(ZenohError::query(first_error ? *first_error : kNoRepliesMessage));
  auto decoded = Codec::decode(*good);
  if (!decoded) return err(ZenohError::serialization(decoded.error().display()));
  return std::move(*decoded);
}

std::string StreamOpenError::display() const {
  return std::visit([](const auto& error) { return error.display(); }, cause);
}

Result<ReplyQueue, ZenohError> Query::send_bytes(std::span<const std::uint8_t> payload,
                                                 std::optional<std::chrono::milliseconds> timeout,
                                                 vz_consolidation consolidation) const {
  if (!session_) return err(ZenohError::not_connected());
  const std::string terms = terms_of(timeout);
  return send_get(*session_, topic_,
                  GetRequest{.payload = payload, .attachment = terms, .timeout = timeout, .consolidation = consolidation});
}

asio::awaitable<CollectedReplies> Query::collect(ReplyQueue replies) {
  CollectedReplies collected;
  while (std::optional<ReplyHandle> reply = co_await replies.next()) collected.add(*reply);
  co_return collected;
}

asio::awaitable<Result<CollectedReplies, ZenohError>> Query::query_internal_bytes(
    std::vector<std::uint8_t> payload, std::optional<std::chrono::milliseconds> timeout) const {
  auto replies = send_bytes(payload, timeout, VZ_CONSOLIDATION_DEFAULT);
  if (!replies) co_return err(std::move(replies).error());
  auto collecting = collect(std::move(*replies));  // not inside the co_await: GCC 12 may destroy it twice
  co_return co_await std::move(collecting);
}

Result<void, ZenohError> Query::send_request(std::string_view payload, std::optional<std::chrono::milliseconds> timeout,
                                              RequestDone done) const {
  auto encoded = Codec::encode(payload);
  if (!encoded) return err(ZenohError::serialization(encoded.error().display()));
  if (!session_) return err(ZenohError::not_connected());
  auto sink = std::make_shared<RequestSink>();
  const std::string terms = terms_of(timeout);
  auto sent = send_get_to_sink(*session_, topic_, GetRequest{.payload = *encoded, .attachment = terms, .timeout = timeout},
                               reply_sink(sink));
  if (!sent) return sent;
  sink->hand_over(std::move(done));
  return {};
}

asio::awaitable<Result<std::string, ZenohError>> Query::query(std::string payload) const {
  return request(std::move(payload), std::nullopt);
}

asio::awaitable<Result<std::string, ZenohError>> Query::query_with_timeout(std::string payload,
                                                                           std::chrono::milliseconds timeout) const {
  return request(std::move(payload), timeout);
}

asio::awaitable<Result<CollectedReplies, ZenohError>> Query::collect_replies(
    std::string payload, std::optional<std::chrono::milliseconds> timeout) const {
  auto encoded = Codec::encode(payload);
  if (!encoded) co_return err(ZenohError::serialization(encoded.error().display()));
  auto collecting = query_internal_bytes(std::move(*encoded), timeout);
  co_return co_await std::move(collecting);
}

asio::awaitable<Result<std::string, ZenohError>> Query::request(std::string payload,
                                                                std::optional<std::chrono::milliseconds> timeout) const {
  auto collecting = collect_replies(std::move(payload), timeout);
  auto collected = co_await std::move(collecting);
  if (!collected) co_return err(std::move(collected).error());
  co_return collected->first_good();
}

Result<ReplyStream, StreamOpenError> Query::open_stream(std::string_view payload,
                                                       std::optional<std::chrono::milliseconds> timeout) const {
  auto encoded = Codec::encode(payload);
  if (!encoded) return err(StreamOpenError{std::move(encoded).error()});
  if (!session_) return err(StreamOpenError{ZenohError::not_connected()});
  ReplyStream stream;
  std::string stream_id = new_uuid_v4();
  const std::string terms = terms_of(timeout, stream_id);
  const GetRequest request{
      .payload = *encoded, .attachment = terms, .timeout = timeout, .consolidation = VZ_CONSOLIDATION_NONE};
  if (auto sent = send_get_to_sink(*session_, topic_, request, stream.sink()); !sent) {
    return err(StreamOpenError{std::move(sent).error()});
  }
  stream.cancel_when_dropped(*session_, std::move(stream_id));
  return stream;
}

}  // namespace velm::bus
