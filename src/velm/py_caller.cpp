/*
 * Exposes a Caller to Python: create awaits a session from the given bus and wraps a Caller bound
 * to that name, and call_text sends one text payload through the caller's query. The Caller is
 * held as a shared const object, so calls only read it and take no lock.
 */
#include "velm/py_caller.hpp"

#include <memory>
#include <string>

#include "bus/caller.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/py_args.hpp"
#include "velm/py_bus.hpp"
#include "velm/py_bus_support.hpp"
#include "velm/query_requests.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using bus::Caller;

// A call sends its get in place and then holds nothing of the object.
struct PyCaller {
  std::shared_ptr<const Caller> caller;
};

asio::awaitable<std::shared_ptr<const Caller>> caller_on(std::shared_ptr<LockedBus> shared, std::string name) {
  auto sessioning = session_from_bus(std::move(shared));
  bus::Session session = co_await std::move(sessioning);
  co_return std::make_shared<const Caller>(Caller::with_session(std::move(name), std::move(session)));
}

void define_methods(py::class_<PyCaller>& cls) {
  def_classmethod(
      cls, "create",
      [](py::handle, py::handle bus, py::handle name) {
        // Arguments are checked before the awaitable is made, so a bad bus or name raises
        // TypeError at once; the result arrives as a new Caller object.
        return to_asyncio(caller_on(require_bus(bus, "bus"), require_str(name, "name")),
                          [](std::shared_ptr<const Caller> caller) { return py::cast(PyCaller{std::move(caller)}); });
      },
      py::arg("bus"), py::arg("name"), "create($cls, bus, name)\n--\n\n");
  cls.def(
      "call_text",
      [](const PyCaller& self, py::handle payload) {
        return request_text(self.caller->query(), require_str(payload, "payload"), std::nullopt);
      },
      py::arg("payload"), "call_text($self, payload)\n--\n\n");
}

}  // namespace

py::handle caller_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyCaller> cls(class_scope("builtins"), "Caller");
    define_methods(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
