// The client side of request and reply: a get on a topic carrying one encoded text, and in
// its attachment the querier's deadline (query_terms.hpp). Every reply reaches us
// unconsolidated, so a reply another peer sends on the same key hides none of ours. Either
// the replies are collected until the get is finalised and the first readable good one kept,
// or they are decoded and handed on one by one through a stream, whose server is told when
// the stream is dropped early. A good reply whose payload cannot be read counts as an error
// reply would: it is passed over, and reported only when no readable reply came.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "bus/c_interop.hpp"
#include "bus/codec.hpp"
#include "bus/reply_stream.hpp"
#include "bus/session.hpp"
#include "bus/zenoh_error.hpp"
#include "common/result.hpp"

namespace velm::bus {

// What a get yielded once it was finalised: the text of the first readable good reply, the
// first failure that came (an error reply a queryable sent, or a good reply that could not be
// read), and whether the get's time-out ended it. Later good replies are not kept: nobody
// reads them.
struct CollectedReplies {
  std::optional<std::string> good;
  std::optional<ZenohError> first_error;
  bool timed_out = false;

  void add(const ReplyHandle& reply);
  // The first readable good reply. With none the request fails: with the first failure when
  // one came, else as having none.
  Result<std::string, ZenohError> first_good() const;
  // Nothing came before the get's time-out passed.
  bool unanswered_in_time() const { return timed_out && !good && !first_error; }
};

// Takes a single-reply request's outcome once its get is finalised: on the library's thread
// that finalises it, or on the sending thread when that came first. It must not block.
using RequestDone = std::function<void(Result<std::string, ZenohError>)>;

// Opening a stream fails with the codec's own error (its text alone) or with a bus error.
struct StreamOpenError {
  std::variant<CodecError, ZenohError> cause;
  std::string display() const;
};

class Query {
 public:
  // The topic is used as given; an unusable one shows only when a request is sent.
  Query(std::string topic, std::optional<Session> session) : topic_(std::move(topic)), session_(std::move(session)) {}

  static Query with_session(std::string topic, Session session) { return Query(std::move(topic), std::move(session)); }

  // The first readable good reply. Waits until the get is finalised. With none the query
  // fails: with the first error reply's text, or the first unreadable reply's reason, when
  // one came, else as having none.
  asio::awaitable<Result<std::string, ZenohError>> query(std::string payload) const;
  // The same with a time-out of its own for the get instead of the session's default.
  asio::awaitable<Result<std::string, ZenohError>> query_with_timeout(std::string payload,
                                                                      std::chrono::milliseconds timeout) const;

  // Every readable reply as it arrives; the first error reply ends the stream, and so does its
  // deadline (reply_stream.hpp).
  asio::awaitable<Result<ReplyStream, StreamOpenError>> stream_channel(std::string payload) const {
    co_return open_stream(payload);
  }

  // The shared core: sends the bytes and collects the replies until the get is finalised.
  asio::awaitable<Result<CollectedReplies, ZenohError>> query_internal_bytes(
      std::vector<std::uint8_t> payload, std::optional<std::chrono::milliseconds> timeout) const;
  // The same for a text, encoded first: for a caller that tells a time-out from other ends.
  asio::awaitable<Result<CollectedReplies, ZenohError>> collect_replies(
      std::string payload, std::optional<std::chrono::milliseconds> timeout) const;

  // A single-reply request sent in place, its outcome handed to `done` exactly once with no
  // runtime task in between; sending waits for nothing but the library's transmission queue.
  // A send that fails returns its error and never calls `done`.
  Result<void, ZenohError> send_request(std::string_view payload, std::optional<std::chrono::milliseconds> timeout,
                                        RequestDone done) const;

  // stream_channel done in place, optionally with a time-out of its own for the get.
  Result<ReplyStream, StreamOpenError> open_stream(std::string_view payload,
                                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

  const std::string& topic() const noexcept { return topic_; }
  const std::optional<Session>& session() const noexcept { return session_; }

 private:
  // Sends the bytes; `done` gets the replies once the get is finalised, as send_request's does.
  Result<void, ZenohError> send_collecting(std::span<const std::uint8_t> payload,
                                           std::optional<std::chrono::milliseconds> timeout,
                                           std::function<void(CollectedReplies)> done) const;
  asio::awaitable<Result<std::string, ZenohError>> request(std::string payload,
                                                           std::optional<std::chrono::milliseconds> timeout) const;

  std::string topic_;
  std::optional<Session> session_;
};

// The library's time-out of a get that names none, which our sessions keep; the serving side
// is told it as the querier's deadline.
inline constexpr std::chrono::milliseconds kDefaultQueryTimeout{10'000};

// The query error when no good reply came and no error reply either.
inline constexpr const char* kNoRepliesMessage =
    "No replies received \u2014 query may have timed out or no callable is listening";

}  // namespace velm::bus
