/*
 * Exposes the bus layer's BusConfig to Python as the class BusConfig, whose constructor and four
 * properties convert each value on the way in and out. mode is a required text, connect and listen
 * are either None or a list of texts, and peer is None or a text; a wrong type raises TypeError
 * naming the field. Reading connect or listen builds a fresh list, so changing that list in Python
 * leaves the config as it was.
 */
#include "velm/py_bus_config.hpp"

#include <optional>
#include <string>
#include <vector>

#include "velm/py_args.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using Endpoints = std::optional<std::vector<std::string>>;

// None leaves the endpoints unset, which stays distinct from an empty list. Only a list is taken,
// so a tuple raises TypeError, and each item must be a str.
Endpoints endpoints_from(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!py::isinstance<py::list>(value)) {
    throw py::type_error(std::string("argument '") + name + "' must be a list of str or None, not " +
                         Py_TYPE(value.ptr())->tp_name);
  }
  std::vector<std::string> items;
  for (py::handle item : value) items.push_back(require_str(item, name));
  return items;
}

py::object endpoints_to_py(const Endpoints& endpoints) {
  if (!endpoints) return py::none();
  // Builds a new list on each read: appending to it does not reach the stored config; only
  // assigning the property does.
  py::list list;
  for (const auto& e : *endpoints) list.append(py::str(e));
  return list;
}

void define_members(py::class_<PyBusConfig>& cls) {
  cls.def(py::init([](py::handle mode, py::handle connect, py::handle listen, py::handle peer) {
            return PyBusConfig{{require_str(mode, "mode"), endpoints_from(connect, "connect"),
                                endpoints_from(listen, "listen"), optional_str(peer, "peer")}};
          }),
          py::arg("mode") = py::str("peer"), py::arg("connect") = py::none(), py::arg("listen") = py::none(),
          py::arg("peer") = py::none());
  cls.def_property(
      "mode", [](const PyBusConfig& self) { return self.config.mode; },
      [](PyBusConfig& self, py::handle value) { self.config.mode = require_str(value, "mode"); });
  cls.def_property(
      "connect", [](const PyBusConfig& self) { return endpoints_to_py(self.config.connect); },
      [](PyBusConfig& self, py::handle value) { self.config.connect = endpoints_from(value, "connect"); });
  cls.def_property(
      "listen", [](const PyBusConfig& self) { return endpoints_to_py(self.config.listen); },
      [](PyBusConfig& self, py::handle value) { self.config.listen = endpoints_from(value, "listen"); });
  cls.def_property(
      "peer", [](const PyBusConfig& self) -> py::object {
        if (!self.config.peer) return py::none();
        return py::str(*self.config.peer);
      },
      [](PyBusConfig& self, py::handle value) { self.config.peer = optional_str(value, "peer"); });
}

}  // namespace

py::handle bus_config_class() {
  // Built once in a function-local static, so every call returns the same class object.
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyBusConfig> cls(class_scope("builtins"), "BusConfig",
                                "BusConfig(mode=..., connect=None, listen=None, peer=None)\n--\n\n");
    define_members(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
