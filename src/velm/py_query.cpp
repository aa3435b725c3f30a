/*
 * Exposes the Python class Query, a wrapper over bus::Query bound to one topic. create waits
 * asynchronously for the bus's session and returns an asyncio awaitable that yields the wrapper.
 * The request methods pass the payload to request_text or request_stream, which carry out the
 * request. The wrapper is never changed after creation.
 */
#include "velm/py_query.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "bus/query.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/py_args.hpp"
#include "velm/py_bus.hpp"
#include "velm/py_bus_support.hpp"
#include "velm/query_requests.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using bus::Query;

// Immutable: every request works on its own copy, so requests run side by side.
struct PyQuery {
  Query query;
};

// Waits for the bus's session first, then binds the topic to it.
asio::awaitable<Query> query_on(std::shared_ptr<LockedBus> shared, std::string topic) {
  auto sessioning = session_from_bus(std::move(shared));
  bus::Session session = co_await std::move(sessioning);
  co_return Query::with_session(std::move(topic), std::move(session));
}

// Clamps to the largest int64 so a huge unsigned value cannot wrap to a negative duration:
// 18446744073709551615 becomes 9223372036854775807 ms.
std::chrono::milliseconds milliseconds(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kMax)));
}

void define_methods(py::class_<PyQuery>& cls) {
  def_classmethod(
      cls, "create",
      [](py::handle, py::handle bus, py::handle topic) {
        return to_asyncio(query_on(require_bus(bus, "bus"), require_str(topic, "topic")),
                          [](Query query) { return py::cast(PyQuery{std::move(query)}); });
      },
      py::arg("bus"), py::arg("topic"), "create($cls, bus, topic)\n--\n\n");
  cls.def(
      "topic", [](const PyQuery& self) { return py::str(self.query.topic()); }, "topic($self)\n--\n\n");
  cls.def(
      "query_text",
      [](const PyQuery& self, py::handle payload) {
        // nullopt means the request has no time-out.
        return request_text(self.query, require_str(payload, "payload"), std::nullopt);
      },
      py::arg("payload"), "query_text($self, payload)\n--\n\n");
  cls.def(
      "query_text_timeout_ms",
      [](const PyQuery& self, py::handle payload, py::handle timeout_ms) {
        // The payload is read into a local because the order in which function arguments are
        // evaluated is unspecified; this way a bad payload is always reported before a bad
        // timeout_ms.
        std::string text = require_str(payload, "payload");
        return request_text(self.query, std::move(text), milliseconds(require_u64(timeout_ms, "timeout_ms")));
      },
      py::arg("payload"), py::arg("timeout_ms"), "query_text_timeout_ms($self, payload, timeout_ms)\n--\n\n");
  cls.def(
      "stream_text",
      [](const PyQuery& self, py::handle payload) {
        return request_stream(self.query, require_str(payload, "payload"));
      },
      py::arg("payload"), "stream_text($self, payload)\n--\n\n");
}

}  // namespace

py::handle query_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyQuery> cls(class_scope("builtins"), "Query");
    define_methods(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
