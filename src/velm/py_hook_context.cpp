/*
 * Exposes PyHookContext to Python as the final class HookContext, holding an agent id and a map
 * from text to text. The data property converts the whole map each way: reading builds a new dict,
 * so changes to that dict stay local. get and set read and write the stored map directly.
 */
#include "velm/py_hook_context.hpp"

#include "velm/py_args.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

std::map<std::string, std::string> data_from(py::handle value) {
  // PyDict_Check also accepts dict subclasses. Each key and value must be a str, and a failure
  // names 'data'.
  if (!PyDict_Check(value.ptr())) {
    throw py::type_error(std::string("argument 'data' must be dict, not ") + Py_TYPE(value.ptr())->tp_name);
  }
  std::map<std::string, std::string> data;
  for (auto [key, item] : py::reinterpret_borrow<py::dict>(value)) {
    data.insert_or_assign(require_str(key, "data"), require_str(item, "data"));
  }
  return data;
}

py::dict data_to_py(const std::map<std::string, std::string>& data) {
  py::dict out;
  // The map is ordered, so the returned dict lists keys in sorted byte order, not insertion order.
  for (const auto& [key, value] : data) out[py::str(key)] = py::str(value);
  return out;
}

void define_members(py::class_<PyHookContext>& cls) {
  cls.def(py::init([](py::handle agent_id) { return PyHookContext{require_str(agent_id, "agent_id"), {}}; }),
          py::arg("agent_id"));
  cls.def_property(
      "agent_id", [](const PyHookContext& self) { return self.agent_id; },
      [](PyHookContext& self, py::handle value) { self.agent_id = require_str(value, "agent_id"); });
  cls.def_property(
      "data", [](const PyHookContext& self) { return data_to_py(self.data); },
      [](PyHookContext& self, py::handle value) { self.data = data_from(value); });
  cls.def(
      "get",
      [](const PyHookContext& self, py::handle key) -> py::object {
        auto found = self.data.find(require_str(key, "key"));
        // A missing key gives None rather than KeyError.
        if (found == self.data.end()) return py::none();
        return py::str(found->second);
      },
      py::arg("key"), "get($self, key)\n--\n\n");
  cls.def(
      "set",
      [](PyHookContext& self, py::handle key, py::handle value) {
        std::string k = require_str(key, "key");
        self.data.insert_or_assign(std::move(k), require_str(value, "value"));
      },
      py::arg("key"), py::arg("value"), "set($self, key, value)\n--\n\n");
}

}  // namespace

py::handle hook_context_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyHookContext> cls(class_scope("builtins"), "HookContext", py::is_final(),
                                  "HookContext(agent_id)\n--\n\n");
    define_members(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
