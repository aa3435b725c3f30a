#include "velm/query_requests.hpp"

#include "velm/asyncio_bridge.hpp"
#include "velm/py_query_stream_iterator.hpp"
#include "velm/released_lock.hpp"

namespace velm::py_bridge {

py::object request_text(const bus::Query& query, std::string payload, std::optional<std::chrono::milliseconds> timeout) {
  // A cancel has nothing to withdraw: the get runs to its end and its outcome is dropped.
  auto pending = std::make_shared<PendingFuture>([] {});
  auto settle = [pending](Result<std::string, bus::ZenohError> outcome) {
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
  py::object future = pending->future();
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
