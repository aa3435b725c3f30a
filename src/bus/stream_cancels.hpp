// Ends a stream as soon as its querier has let go of it. Zenoh tells a queryable nothing when
// a querier drops its get, so our querier puts the stream's id on kStreamCancelKey; a session
// that serves streams listens there with one subscriber, declared when its first stream
// serving starts, and stops the stream of that id at once, or marks its query when it waits
// in a queue, so it is never served. Only a notice that overtook its query is kept.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bus/c_interop.hpp"
#include "bus/early_notices.hpp"
#include "bus/query_queue.hpp"
#include "bus/session.hpp"
#include "bus/zenoh_error.hpp"
#include "common/result.hpp"

namespace velm::bus {

// A verbatim chunk ('@'), so no wildcard subscription of a user's receives the notices.
inline constexpr std::string_view kStreamCancelKey = "@velm/stream/cancel";

// The querier's side: tells whoever serves the stream that nobody reads it any more. Never
// waits: a put drops what its transmission queue has no room for.
void send_stream_cancel(const Session& session, std::string_view stream_id);

// What ends a watched stream when its notice comes; called once, from the runtime.
using StreamStop = std::function<void()>;

class StreamCancels : public std::enable_shared_from_this<StreamCancels> {
 public:
  // Notices kept for streams whose queries have not come: as many as queries may wait in
  // each queue looked in, and in one queue while none is.
  static constexpr std::size_t kEarlyNoticesPerQueue = QueryQueue::kBound;

  // The session's listener: declared on first use, shared while anyone holds it.
  static Result<std::shared_ptr<StreamCancels>, ZenohError> of(const Session& session);

  // The listener of the queue's session, looking in the queue; none, with a warning, when it
  // cannot be declared: the streams on the topic then end at their deadline only.
  static std::shared_ptr<StreamCancels> looking_in(const QueryQueue& queries, std::string_view topic);

  // From now on, while the queue lasts, a notice marks the query of its stream waiting there.
  void look_in(std::weak_ptr<QueryQueue::QueryInbox> queue);

  // Calls the stop when the notice for the id comes. False, with the stop dropped uncalled,
  // when the notice came already: nobody reads that stream.
  [[nodiscard]] bool watch(const std::string& stream_id, StreamStop stop);
  void forget(const std::string& stream_id);

  // From the library's thread: the stream's notice came.
  void notice(std::string stream_id);

 private:
  // Marks the stream's queries waiting in the queues; false when none waits (lock held).
  bool drop_waiting(std::string_view stream_id);
  // Room for early notices in the queues that last (lock held).
  std::size_t early_room();

  std::mutex mutex_;
  std::map<std::string, StreamStop, std::less<>> watched_;
  std::vector<std::weak_ptr<QueryQueue::QueryInbox>> queues_;
  EarlyNotices early_;
  SubscriberHandle subscriber_;
};

// One stream watched for its notice while this lasts.
class WatchedStream {
 public:
  // Watches nothing without a listener or a stream id.
  WatchedStream(std::shared_ptr<StreamCancels> cancels, std::string stream_id, StreamStop stop);
  WatchedStream(const WatchedStream&) = delete;
  WatchedStream& operator=(const WatchedStream&) = delete;
  ~WatchedStream();

  // The querier let go of the stream before it was watched: nobody reads it.
  bool dropped_already() const noexcept { return dropped_already_; }

 private:
  std::shared_ptr<StreamCancels> cancels_;  // null when nothing is watched
  std::string stream_id_;
  bool dropped_already_ = false;
};

}  // namespace velm::bus
