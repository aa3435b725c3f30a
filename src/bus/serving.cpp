#include "bus/serving.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bus/codec.hpp"

namespace velm::bus {
namespace {

using Clock = std::chrono::steady_clock;

// Writes one item of a stream for its querier. A failed reply is told to the querier when
// the query can still carry an error reply. The writer owns the query, so the stream's end
// finalises it on the thread that ends the stream, with no hand-over to the serving task.
ReplyWriter stream_writer(std::string topic, QueryHandle query) {
  return [topic = std::move(topic), query = std::make_shared<const QueryHandle>(std::move(query))](
             const StreamReply& item) -> Result<void, ZenohError> {
    if (const auto* failure = std::get_if<StreamFailure>(&item)) {
      (void)send_error_reply(*query, "Stream handler error: " + failure->text);
      return {};
    }
    auto sent = send_reply(*query, topic, std::get<std::string>(item));
    if (!sent && sent.error().kind() == ZenohError::Kind::Query) {
      (void)send_error_reply(*query, "Reply error: " + sent.error().message());
    }
    return sent;
  };
}

// Runs the handler, then gives a sender it kept until the deadline.
asio::awaitable<void> produce(const StreamHandler& handler, std::string request, ReplySender sender,
                              Clock::time_point kept_sender_deadline) {
  // Arguments by value go into the call before the co_await: GCC 12 may destroy them twice there.
  auto handling = handler(std::move(request), std::move(sender));
  co_await std::move(handling);
  asio::steady_timer expiry(co_await asio::this_coro::executor, std::max(kept_sender_deadline, Clock::now()));
  co_await expiry.async_wait(asio::use_awaitable);
}

}  // namespace

Result<std::string, ZenohError> request_text(const QueryHandle& query) {
  bool has_payload = false;
  std::size_t len = 0;
  const std::uint8_t* data = vz_query_payload(query.get(), &has_payload, &len);
  if (!has_payload) return err(ZenohError::query("No payload in query"));
  auto text = Codec::decode(byte_view(data, len));
  if (!text) return err(ZenohError::serialization(text.error().display()));
  return std::move(*text);
}

Result<void, ZenohError> send_reply(const QueryHandle& query, const std::string& topic, const std::string& text) {
  auto encoded = Codec::encode(text);
  if (!encoded) return err(ZenohError::serialization(encoded.error().display()));
  CallError error;
  if (!vz_query_reply(query.get(), c_bytes(topic), topic.size(), encoded->data(), encoded->size(), error.out())) {
    return err(ZenohError::query(error.text()));
  }
  return {};
}

Result<void, ZenohError> send_error_reply(const QueryHandle& query, std::string_view text) {
  CallError error;
  if (!vz_query_reply_err(query.get(), c_bytes(text), text.size(), error.out())) {
    return err(ZenohError::query(error.text()));
  }
  return {};
}

asio::awaitable<void> serve_queries(std::string topic, QueryQueue queries, QueryHandler handler,
                                    StreamHandler stream_handler) {
  while (std::optional<QueryHandle> query = co_await queries.next()) {
    if (stream_handler) {
      auto streaming = handle_query_stream(topic, std::move(*query), stream_handler);  // GCC 12: not in the co_await
      (void)co_await std::move(streaming);
    } else if (handler) {
      (void)co_await handle_query(topic, *query, handler);
    }
  }
}

asio::awaitable<Result<void, ZenohError>> handle_query(const std::string& topic, const QueryHandle& query,
                                                       const QueryHandler& handler) {
  auto request = request_text(query);
  if (!request) co_return err(std::move(request).error());
  auto handling = handler(std::move(*request));  // not inside the co_await: GCC 12 may destroy it twice
  auto outcome = co_await std::move(handling);
  if (!outcome) co_return send_error_reply(query, "Handler error: " + outcome.error().display());
  co_return send_reply(query, topic, *outcome);
}

asio::awaitable<Result<void, ZenohError>> handle_query_stream(const std::string& topic, QueryHandle query,
                                                              const StreamHandler& handler) {
  using namespace asio::experimental::awaitable_operators;
  auto request = request_text(query);
  if (!request) co_return err(std::move(request).error());
  const Clock::time_point kept_sender_deadline = Clock::now() + kKeptSenderLimit;
  ReplyChannel channel(stream_writer(topic, std::move(query)));
  auto ending = channel.ended();
  auto producing = produce(handler, std::move(*request), channel.take_sender(), kept_sender_deadline);
  auto outcome = co_await (std::move(ending) || std::move(producing));
  channel.stop();  // a sender still held fails from now on
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return Result<void, ZenohError>{};
}

}  // namespace velm::bus
