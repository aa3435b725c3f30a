#include "velm/py_publisher.hpp"

#include <string>

#include "bus/publisher.hpp"
#include "common/record.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_args.hpp"
#include "velm/py_bus.hpp"
#include "velm/py_bus_support.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using bus::Publisher;
using bus::ZenohError;

// No lock: every method only reads the publisher, and each publish works on its own copy.
struct PyPublisher {
  Publisher publisher;
};

asio::awaitable<Publisher> publisher_on(std::shared_ptr<LockedBus> shared, std::string topic) {
  co_return Publisher(std::move(topic), co_await session_from_bus(std::move(shared)));
}

// A publish never waits: the transmission queue drops under congestion, and the inboxes of
// local subscribers never block. So it is done in the call and the awaitable comes back
// settled: no task, no thread hop. The interpreter lock stays held: handing it to a thread
// that waits for it would cost this one far more than the put.
py::object publish_now(const Publisher& publisher, std::string_view payload) {
  py::object future = new_future();
  return settled_future(publisher.publish_now(payload), std::move(future));
}

void define_methods(py::class_<PyPublisher>& cls) {
  def_classmethod(
      cls, "create",
      [](py::handle, py::handle bus, py::handle topic) {
        return to_asyncio(publisher_on(require_bus(bus, "bus"), require_str(topic, "topic")),
                          [](Publisher publisher) { return py::cast(PyPublisher{std::move(publisher)}); });
      },
      py::arg("bus"), py::arg("topic"), "create($cls, bus, topic)\n--\n\n");
  cls.def(
      "topic", [](const PyPublisher& self) { return py::str(self.publisher.topic()); }, "topic($self)\n--\n\n");
  cls.def(
      "publish_text",
      [](const PyPublisher& self, py::handle payload) {
        return publish_now(self.publisher, require_str_view(payload, "payload"));
      },
      py::arg("payload"), "publish_text($self, payload)\n--\n\n");
  cls.def(
      "publish_json",
      [](const PyPublisher& self, py::handle data) {
        return publish_now(self.publisher, record::write_text(py_to_json(data)));
      },
      py::arg("data"), "publish_json($self, data)\n--\n\n");
}

}  // namespace

py::handle publisher_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyPublisher> cls(class_scope("builtins"), "Publisher");
    define_methods(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
