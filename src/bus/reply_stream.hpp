// The receiving end of a streamed query: the get hands each reply's text to its inbox
// straight from the library's thread, where it waits for the reader. The inbox is unbounded,
// so a stream nobody reads holds back no library thread. Dropping the stream drops what is
// queued and what still comes, and, before its end, tells its server to stop.
//
// A good reply that cannot be read is passed over, as a subscriber passes over such a
// payload; the stream fails with the first one's reason only if it ends with nothing
// readable. The stream's deadline is the querier's: its end, and whatever comes, at or after
// the deadline reads as the library's time-out does, whichever side's clock ran out first.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "bus/inbox.hpp"
#include "bus/session.hpp"
#include "bus/zenoh_error.hpp"
#include "velm_zenoh.h"

namespace velm::bus {

// Whether a stream's error item is its get's time-out, however it reads (see reply_stream.cpp).
bool ended_by_time_out(const ZenohError& error);

class ReplyStream {
 public:
  using Clock = std::chrono::steady_clock;
  // A good reply's text, or the error that ends the stream, always its last item: an error
  // reply, the time-out, or the reason no reply could be read.
  using Item = std::variant<std::string, ZenohError>;
  // An item, or nothing at the end of the stream.
  using Next = std::optional<Item>;
  using ReplyInbox = Inbox<Item>;

  ReplyStream();
  ReplyStream(ReplyStream&&) noexcept = default;
  ReplyStream& operator=(ReplyStream&&) noexcept = default;
  ~ReplyStream() { stop(); }

  // Ends the stream while it is still held, as dropping it would.
  void stop();

  // The adapter's side, for the get that ends at `deadline`: its context holds a share of the
  // inbox until the adapter drops it, which ends the stream.
  vz_reply_sink sink(Clock::time_point deadline) const;

  // Once the get is sent: dropped before its end, the stream sends its cancel notice.
  void cancel_when_dropped(Session session, std::string stream_id) {
    cancel_.emplace(CancelNotice{std::move(session), std::move(stream_id)});
  }

  // Waits for the next item; after the end, every call yields the end at once. A cancelled
  // wait takes nothing.
  asio::awaitable<Next> next();

  // Where the items wait, for readers that leave a handoff instead of waiting on the runtime.
  const std::shared_ptr<ReplyInbox>& inbox() const noexcept { return inbox_; }

 private:
  struct CancelNotice {
    Session session;
    std::string stream_id;
  };

  std::shared_ptr<Wakeup> wakeup_;
  std::shared_ptr<ReplyInbox> inbox_;
  std::optional<CancelNotice> cancel_;
};

}  // namespace velm::bus
