// A query taken from a queryable, with what its querier said about it (see query_terms.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "bus/c_interop.hpp"

namespace velm::bus {

// Releasing a query sends its final message, which may wait for room in the library's
// transmission queue: on a runtime worker, the release is handed to the blocking pool.
struct QueryRelease {
  void operator()(vz_query* raw) const noexcept;
};

class QueryHandle {
 public:
  using Clock = std::chrono::steady_clock;

  QueryHandle() = default;
  // Owns the query from here on; its deadline counts from now, its arrival.
  explicit QueryHandle(vz_query* raw);

  vz_query* get() const noexcept { return raw_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(raw_); }

  // When the querier stops waiting; nothing when it did not say (another Zenoh peer).
  std::optional<Clock::time_point> deadline() const noexcept { return deadline_; }
  bool expired() const { return expired_at(Clock::now()); }
  bool expired_at(Clock::time_point now) const noexcept { return deadline_ && now >= *deadline_; }
  // The querier's name for a streamed query, which its cancel notice carries; may be empty.
  const std::string& stream_id() const noexcept { return stream_id_; }
  // Its querier dropped the stream while the query waited: it is not served.
  bool stream_dropped() const noexcept { return stream_dropped_; }
  void mark_stream_dropped() noexcept { stream_dropped_ = true; }

  // What the query holds in bytes, as it came; what waiting queries may hold is bounded by it.
  std::size_t held_bytes() const noexcept { return held_bytes_; }
  // Lets go of the payload and the attachment of a query that will only be answered.
  void release_body() noexcept { vz_query_release_body(raw_.get()); }

 private:
  std::unique_ptr<vz_query, QueryRelease> raw_;
  std::optional<Clock::time_point> deadline_;
  std::string stream_id_;
  std::size_t held_bytes_ = 0;
  bool stream_dropped_ = false;
};

}  // namespace velm::bus
