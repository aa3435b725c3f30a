/*
 * Decodes a query's request text, passes it to a handler, and sends the handler's outcome as one
 * reply or one error reply. The coroutine path moves the query into a shared handle and runs the
 * send on the blocking pool, while answer_query does the same on the calling thread. serve_queries
 * drives handle_query one query at a time.
 */
#include "bus/serving.hpp"

#include "bus/codec.hpp"
#include "common/runtime.hpp"

namespace velm::bus {

Result<std::string, ZenohError> request_text(const QueryHandle& query) {
  bool has_payload = false;
  std::size_t len = 0;
  const std::uint8_t* data = vz_query_payload(query.get(), &has_payload, &len);
  // has_payload separates an absent payload from an empty one; an empty payload still goes to the
  // decoder.
  if (!has_payload) return err(ZenohError::query("No payload in query"));
  auto text = Codec::decode(byte_view(data, len));
  if (!text) return err(ZenohError::serialization(text.error().display()));
  return std::move(*text);
}

Result<void, ZenohError> send_reply(const QueryHandle& query, const std::string& topic, std::string_view text) {
  auto parts = Codec::encode_parts(text);
  // An encoding failure returns before the library is called, so the querier gets no reply at all.
  if (!parts) return err(ZenohError::serialization(parts.error().display()));
  CallError error;
  // The text is copied once, into the library's buffer, with the root behind it.
  if (!vz_query_reply_parts(query.get(), c_bytes(topic), topic.size(), c_bytes(parts->body), parts->body.size(),
                            parts->root.data(), parts->root.size(), error.out())) {
    // The library's own failure text is carried as a Query error.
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

asio::awaitable<Result<void, ZenohError>> send_from_pool(SharedQuery query, QuerySend send) {
  // The job owns both the query and the send, so the pool holds what it runs for as long as it
  // runs.
  auto job = [query = std::move(query), send = std::move(send)] { return send(*query); };
  auto sent = co_await run_blocking(std::move(job));
  // A failure of the pool run itself becomes a Query error; otherwise the send's own result is
  // passed on.
  if (!sent) co_return err(ZenohError::query(std::move(sent).error()));
  co_return std::move(*sent);
}

namespace {

// The handler's reply, or its error as the error reply "Handler error: {}".
Result<void, ZenohError> send_outcome(const QueryHandle& query, const std::string& topic,
                                      const Result<std::string, ZenohError>& outcome) {
  // For example, a handler error displaying "bad input" goes out as the error reply "Handler
  // error: bad input".
  if (!outcome) return send_error_reply(query, "Handler error: " + outcome.error().display());
  return send_reply(query, topic, *outcome);
}

}  // namespace

asio::awaitable<void> serve_queries(std::string topic, QueryQueue queries, QueryHandler handler) {
  while (std::optional<QueryHandle> query = co_await queries.next()) {
    // A querier that has given up reads no reply: its query is released unanswered.
    if (handler && !query->expired()) (void)co_await handle_query(topic, std::move(*query), handler);
  }
}

asio::awaitable<Result<void, ZenohError>> handle_query(const std::string& topic, QueryHandle query,
                                                       const QueryHandler& handler) {
  auto request = request_text(query);
  // An unreadable request gets no reply; the query is released when this coroutine returns.
  if (!request) co_return err(std::move(request).error());
  auto handling = handler(std::move(*request));  // not inside the co_await: GCC 12 may destroy it twice
  auto outcome = co_await std::move(handling);
  // The send keeps its own copies of the topic and the outcome, since it runs on a pool thread
  // with only what it captured.
  QuerySend send = [topic, outcome = std::move(outcome)](const QueryHandle& held) {
    return send_outcome(held, topic, outcome);
  };
  auto sending = send_from_pool(std::make_shared<const QueryHandle>(std::move(query)), std::move(send));
  co_return co_await std::move(sending);
}

Result<void, ZenohError> answer_query(const std::string& topic, const QueryHandle& query,
                                      const BlockingQueryHandler& handler) {
  auto request = request_text(query);
  if (!request) return err(std::move(request).error());
  // The handler runs to completion before anything is sent, and its outcome is sent directly,
  // without the pool.
  return send_outcome(query, topic, handler(std::move(*request)));
}

}  // namespace velm::bus
