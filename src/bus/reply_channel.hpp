// The replies of one streamed query on their way from its handler to the querier. Each send
// writes its reply on the sending thread, one write at a time per query, so a reply costs no
// hand-over to another thread. Senders may be copied and used from any thread; the stream ends
// when the last copy is gone or an item ends it, and once the serving side has stopped every
// send fails. The writer is let go where the stream ends or stops, on that thread: dropping
// the last copy of a sender may wait as a write does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "bus/zenoh_error.hpp"
#include "common/result.hpp"

namespace velm::bus {

namespace asio = boost::asio;

// Ends the stream with the error reply "Stream handler error: {text}".
struct StreamFailure {
  std::string text;
};

// Ends the stream at its querier's deadline with the error reply kTimeoutReply; only the
// channel writes it, when it expires.
struct StreamExpired {};

// A reply's text is a view: a send writes it before it returns, so it need only live for the call.
using StreamReply = std::variant<std::string_view, StreamFailure, StreamExpired>;

// Writes one item for the querier: a reply, or for a failure the error reply that ends the
// stream. A write that fails ends the stream with its error.
using ReplyWriter = std::function<Result<void, ZenohError>(const StreamReply&)>;

namespace detail {
struct ReplyLine;
struct SenderLink;
}  // namespace detail

class ReplySender {
 public:
  // Writes the item on this thread, after every write that took the line before it; false
  // once the stream has ended or stopped, or when this write failed. May wait while the
  // library's transmission queue is full.
  bool send_blocking(StreamReply item) const;
  // Whether dropping this copy ends the stream, as far as this thread can tell: another
  // thread may drop its copy at any moment.
  bool last_copy() const noexcept { return link_.use_count() == 1; }

 private:
  friend class ReplyChannel;
  explicit ReplySender(std::shared_ptr<detail::SenderLink> link) : link_(std::move(link)) {}

  std::shared_ptr<detail::SenderLink> link_;
};

class ReplyChannel {
 public:
  explicit ReplyChannel(ReplyWriter writer);
  ReplyChannel(ReplyChannel&&) noexcept = default;
  ~ReplyChannel() { stop(); }

  // The one original sender; copy it to hand it out.
  ReplySender take_sender();

  // Waits until every sender is gone, an item ended the stream or it was stopped; yields the
  // error of the write that failed, if one did.
  asio::awaitable<Result<void, ZenohError>> ended();
  bool has_ended() const;

  // Writes nothing more and ends the stream, without waiting: a write under way finishes on
  // its own thread, which then lets the writer go; every later send fails. An expiry asked
  // for already ends it instead.
  void stop();
  // Stops the stream as stop() does, its deadline having passed, and tells the querier so
  // with StreamExpired as its last item. That write may wait, so it is left to a write under
  // way, else to the blocking pool.
  void expire();

 private:
  std::shared_ptr<detail::ReplyLine> line_;
  std::shared_ptr<detail::SenderLink> first_sender_;
};

}  // namespace velm::bus
