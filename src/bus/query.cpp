#include "bus/query.hpp"

#include "bus/reply.hpp"
#include "common/runtime.hpp"

namespace velm::bus {
namespace {

// The library's default room for a get's reply FIFO.
constexpr std::size_t kReplyQueueSize = 256;

struct GetRequest {
  std::span<const std::uint8_t> payload;
  std::optional<std::chrono::milliseconds> timeout;
  vz_consolidation consolidation = VZ_CONSOLIDATION_DEFAULT;
};

vz_get_options get_options(const GetRequest& request) {
  return vz_get_options{
      .payload = request.payload.data(),
      .payload_len = request.payload.size(),
      .has_payload = true,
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

}  // namespace

std::string StreamOpenError::display() const {
  return std::visit([](const auto& error) { return error.display(); }, cause);
}

Result<ReplyQueue, ZenohError> Query::send_bytes(std::span<const std::uint8_t> payload,
                                                 std::optional<std::chrono::milliseconds> timeout,
                                                 vz_consolidation consolidation) const {
  if (!session_) return err(ZenohError::not_connected());
  return send_get(*session_, topic_, GetRequest{.payload = payload, .timeout = timeout, .consolidation = consolidation});
}

asio::awaitable<CollectedReplies> Query::collect(ReplyQueue replies) {
  CollectedReplies collected;
  while (std::optional<ReplyHandle> reply = co_await replies.next()) {
    if (vz_reply_is_ok(reply->get())) collected.good.push_back(reply_payload(*reply));
    else if (!collected.first_error && !is_timeout_reply(*reply)) collected.first_error = error_reply_text(*reply);
  }
  co_return collected;
}

asio::awaitable<Result<CollectedReplies, ZenohError>> Query::query_internal_bytes(
    std::vector<std::uint8_t> payload, std::optional<std::chrono::milliseconds> timeout) const {
  auto replies = send_bytes(payload, timeout, VZ_CONSOLIDATION_DEFAULT);
  if (!replies) co_return err(std::move(replies).error());
  auto collecting = collect(std::move(*replies));  // not inside the co_await: GCC 12 may destroy it twice
  co_return co_await std::move(collecting);
}

Result<ReplyQueue, ZenohError> Query::send_request(std::string_view payload,
                                                   std::optional<std::chrono::milliseconds> timeout) const {
  auto encoded = Codec::encode(payload);
  if (!encoded) return err(ZenohError::serialization(encoded.error().display()));
  return send_bytes(*encoded, timeout, VZ_CONSOLIDATION_DEFAULT);
}

asio::awaitable<Result<std::string, ZenohError>> Query::first_good_reply(ReplyQueue replies) {
  auto collecting = collect(std::move(replies));  // not inside the co_await: GCC 12 may destroy it twice
  CollectedReplies collected = co_await std::move(collecting);
  if (collected.good.empty()) {
    co_return err(ZenohError::query(collected.first_error ? std::move(*collected.first_error) : kNoRepliesMessage));
  }
  auto decoded = Codec::decode(collected.good.front());
  if (!decoded) co_return err(ZenohError::serialization(decoded.error().display()));
  co_return std::move(*decoded);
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
  auto sent = send_request(payload, timeout);
  if (!sent) co_return err(std::move(sent).error());
  auto waiting = first_good_reply(std::move(*sent));  // not inside the co_await: GCC 12 may destroy it twice
  co_return co_await std::move(waiting);
}

Result<ReplyStream, StreamOpenError> Query::open_stream(std::string_view payload,
                                                       std::optional<std::chrono::milliseconds> timeout) const {
  auto encoded = Codec::encode(payload);
  if (!encoded) return err(StreamOpenError{std::move(encoded).error()});
  if (!session_) return err(StreamOpenError{ZenohError::not_connected()});
  const vz_get_options options =
      get_options(GetRequest{.payload = *encoded, .timeout = timeout, .consolidation = VZ_CONSOLIDATION_NONE});
  ReplyStream stream;
  CallError error;
  if (!vz_session_get_sink(session_->get(), c_bytes(topic_), topic_.size(), &options, stream.sink(), error.out())) {
    return err(StreamOpenError{ZenohError::session(error.text())});
  }
  return stream;
}

}  // namespace velm::bus
