#include "velm/py_caller.hpp"

#include <memory>
#include <string>

#include "bus/caller.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/py_args.hpp"
#include "velm/py_bus.hpp"
#include "velm/py_bus_support.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using bus::Caller;

// Each call holds its own share, so calls do not depend on the Python object.
struct PyCaller {
  std::shared_ptr<const Caller> caller;
};

asio::awaitable<std::shared_ptr<const Caller>> caller_on(std::shared_ptr<LockedBus> shared, std::string name) {
  auto sessioning = session_from_bus(std::move(shared));
  bus::Session session = co_await std::move(sessioning);
  co_return std::make_shared<const Caller>(Caller::with_session(std::move(name), std::move(session)));
}

asio::awaitable<Result<std::string, bus::ZenohError>> call(std::shared_ptr<const Caller> caller, std::string payload) {
  auto calling = caller->call(std::move(payload));
  co_return co_await std::move(calling);
}

void define_methods(py::class_<PyCaller>& cls) {
  def_classmethod(
      cls, "create",
      [](py::handle, py::handle bus, py::handle name) {
        return to_asyncio(caller_on(require_bus(bus, "bus"), require_str(name, "name")),
                          [](std::shared_ptr<const Caller> caller) { return py::cast(PyCaller{std::move(caller)}); });
      },
      py::arg("bus"), py::arg("name"), "create($cls, bus, name)\n--\n\n");
  cls.def(
      "call_text",
      [](const PyCaller& self, py::handle payload) {
        return result_to_asyncio(call(self.caller, require_str(payload, "payload")),
                                 [](std::string reply) -> py::object { return py::str(reply); });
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
