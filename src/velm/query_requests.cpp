#include "velm/query_requests.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velm/asyncio_bridge.hpp"
#include "velm/py_query_stream_iterator.hpp"
#include "velm/released_lock.hpp"

namespace velm::py_bridge {
namespace {

// Where a request's future waits for its get. The get cannot be withdrawn and runs to its end,
// but a cancel, or the closing of the future's loop, lets the future go at once: a get left
// to a queryable that never answers holds nothing of Python's until its time-out.
struct AwaitedReply {
  std::mutex mutex;
  std::optional<PendingFuture> pending;

  std::optional<PendingFuture> take() {
    std::lock_guard lock(mutex);
    return std::exchange(pending, std::nullopt);
  }
};

}  // namespace

py::object request_text(const bus::Query& query, std::string payload, std::optional<std::chrono::milliseconds> timeout) {
  auto awaited = std::make_shared<AwaitedReply>();
  const PendingFuture pending([weak = std::weak_ptr(awaited)] {
    if (auto held = weak.lock()) held->take();  // dropped here, with the lock held
  });
  awaited->pending = pending;
  auto settle = [awaited](Result<std::string, bus::ZenohError> outcome) {
    std::optional<PendingFuture> pending = awaited->take();
    if (!pending) return;  // given up
    pending->settle([outcome = std::move(outcome)]() -> py::object {
      if (!outcome) to_py_runtime_error(outcome.error()).raise();
      return py::str(*outcome);
    });
  };
  std::optional<Result<void, bus::ZenohError>> sent;
  {
    const ReleasedLock released;
    sent.emplace(query.send_request(payload, timeout, std::move(settle)));
  }
  // Taken after the lock is back: a thread ended at that take holds no Python object to drop.
  py::object future = pending.future();
  if (!*sent) settle_now(future, [&]() -> py::object { to_py_runtime_error(sent->error()).raise(); });
  return future;
}

py::object request_stream(const bus::Query& query, std::string payload) {
  std::optional<Result<bus::ReplyStream, bus::StreamOpenError>> opened;
  {
    const ReleasedLock released;
    opened.emplace(query.open_stream(payload));
  }
  return settled_future([&]() -> py::object {
    if (!*opened) to_py_runtime_error(opened->error()).raise();
    return new_query_stream_iterator(std::move(**opened));
  });
}

}  // namespace velm::py_bridge
