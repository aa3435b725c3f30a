#include "velm/query_requests.hpp"

#include "velm/asyncio_bridge.hpp"
#include "velm/py_query_stream_iterator.hpp"

namespace velm::py_bridge {

py::object request_text(const bus::Query& query, std::string payload, std::optional<std::chrono::milliseconds> timeout) {
  std::optional<Result<bus::ReplyQueue, bus::ZenohError>> sent;
  {
    py::gil_scoped_release released;
    sent.emplace(query.send_request(payload, timeout));
  }
  if (!*sent) return settled_future([&]() -> py::object { to_py_runtime_error(sent->error()).raise(); });
  return result_to_asyncio(bus::Query::first_good_reply(std::move(**sent)),
                           [](std::string reply) -> py::object { return py::str(reply); });
}

py::object request_stream(const bus::Query& query, std::string payload) {
  std::optional<Result<bus::ReplyStream, bus::StreamOpenError>> opened;
  {
    py::gil_scoped_release released;
    opened.emplace(query.open_stream(payload));
  }
  return settled_future([&]() -> py::object {
    if (!*opened) to_py_runtime_error(opened->error()).raise();
    return new_query_stream_iterator(std::move(**opened));
  });
}

}  // namespace velm::py_bridge
