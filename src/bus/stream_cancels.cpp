#include "bus/stream_cancels.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "bus/query_terms.hpp"
#include "common/runtime.hpp"
#include "logging/log.hpp"

namespace velm::bus {
namespace {

// One listener per session, for as long as a stream serving on it holds the listener. Keyed
// by the session's identity, not its address: a listener may outlive its session, and a later
// session at the same address must not be given it.
struct Listeners {
  std::mutex mutex;
  std::map<std::weak_ptr<const void>, std::weak_ptr<StreamCancels>, std::owner_less<>> by_session;
};

Listeners& listeners() {
  static Listeners* const all = new Listeners();  // used from library threads until the process ends
  return *all;
}

// A stop may let go of the query, which may wait for the library's transmission queue:
// never on the library's thread that brought the notice.
void stop_from_runtime(StreamStop stop) { asio::post(Runtime::instance().executor(), std::move(stop)); }

// Any peer may put anything there: what is not a stream id is dropped before it is copied.
extern "C" void notice_trampoline(void* context, vz_payload* raw) noexcept {
  PayloadHandle payload(raw);
  try {
    std::size_t len = 0;
    const std::uint8_t* data = vz_payload_data(payload.get(), &len);
    const std::string_view stream_id(reinterpret_cast<const char*>(data), len);
    if (!is_stream_id(stream_id)) return;
    if (auto cancels = static_cast<std::weak_ptr<StreamCancels>*>(context)->lock()) {
      cancels->notice(std::string(stream_id));
    }
  } catch (...) {
    // Out of memory: that stream ends at its deadline instead.
  }
}

extern "C" void notice_sink_drop_trampoline(void* context) noexcept {
  delete static_cast<std::weak_ptr<StreamCancels>*>(context);
}

}  // namespace

void send_stream_cancel(const Session& session, std::string_view stream_id) {
  CallError error;
  if (!vz_session_put(session.get(), c_bytes(kStreamCancelKey), kStreamCancelKey.size(), c_bytes(stream_id),
                      stream_id.size(), error.out())) {
    VELM_DEBUG("bus::stream", "the cancel notice of stream {} was not sent: {}", stream_id, error.text());
  }
}

Result<std::shared_ptr<StreamCancels>, ZenohError> StreamCancels::of(const Session& session) {
  Listeners& all = listeners();
  std::lock_guard lock(all.mutex);
  std::erase_if(all.by_session, [](const auto& entry) { return entry.first.expired() || entry.second.expired(); });
  if (auto found = all.by_session.find(session.identity()); found != all.by_session.end()) return found->second.lock();
  auto cancels = std::make_shared<StreamCancels>();
  CallError error;
  vz_sample_sink sink{new std::weak_ptr<StreamCancels>(cancels), &notice_trampoline, &notice_sink_drop_trampoline};
  cancels->subscriber_.reset(vz_subscriber_declare_sink(session.get(), c_bytes(kStreamCancelKey),
                                                        kStreamCancelKey.size(), sink, error.out()));
  if (!cancels->subscriber_) return err(ZenohError::subscriber(error.text()));
  all.by_session[session.identity()] = cancels;
  return cancels;
}

std::shared_ptr<StreamCancels> StreamCancels::looking_in(const QueryQueue& queries, std::string_view topic) {
  auto cancels = of(queries.session());
  if (!cancels) {
    VELM_WARN("bus::stream", "streams on {} end at their deadline only: {}", topic, cancels.error().display());
    return nullptr;
  }
  (*cancels)->look_in(queries.waiting());
  return std::move(*cancels);
}

void StreamCancels::look_in(std::weak_ptr<QueryQueue::QueryInbox> queue) {
  std::lock_guard lock(mutex_);
  std::erase_if(queues_, [](const auto& kept) { return kept.expired(); });
  queues_.push_back(std::move(queue));
}

bool StreamCancels::watch(const std::string& stream_id, StreamStop stop) {
  std::lock_guard lock(mutex_);
  if (early_.take(stream_id)) return false;
  watched_[stream_id] = std::move(stop);
  return true;
}

void StreamCancels::forget(const std::string& stream_id) {
  std::lock_guard lock(mutex_);
  watched_.erase(stream_id);
}

void StreamCancels::notice(std::string stream_id) {
  StreamStop stop;
  {
    std::lock_guard lock(mutex_);
    const bool waiting = drop_waiting(stream_id);
    auto found = watched_.find(stream_id);
    if (found == watched_.end()) {
      if (waiting) return;
      for (const std::string& let_go : early_.remember(std::move(stream_id), early_room())) {
        (void)drop_waiting(let_go);  // its query may have come since
      }
      return;
    }
    stop = std::move(found->second);
    watched_.erase(found);
  }
  stop_from_runtime(std::move(stop));
}

bool StreamCancels::drop_waiting(std::string_view stream_id) {
  bool dropped = false;
  for (const auto& queue : queues_) {
    // Once its queryable is gone a queue is empty, so the last share may go here.
    if (auto waiting = queue.lock()) {
      dropped |= waiting->change_each([stream_id](QueryHandle& query) {
        if (query.stream_id() != stream_id) return false;
        query.mark_stream_dropped();
        return true;
      });
    }
  }
  return dropped;
}

std::size_t StreamCancels::early_room() {
  std::erase_if(queues_, [](const auto& kept) { return kept.expired(); });
  return kEarlyNoticesPerQueue * std::max<std::size_t>(queues_.size(), 1);
}

WatchedStream::WatchedStream(std::shared_ptr<StreamCancels> cancels, std::string stream_id, StreamStop stop) {
  if (!cancels || stream_id.empty()) return;
  if (!cancels->watch(stream_id, std::move(stop))) {
    dropped_already_ = true;
    return;
  }
  cancels_ = std::move(cancels);
  stream_id_ = std::move(stream_id);
}

WatchedStream::~WatchedStream() {
  if (cancels_) cancels_->forget(stream_id_);
}

}  // namespace velm::bus
