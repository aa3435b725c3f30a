/*
 * Exposes a HookRegistry class to Python and provides a free function that registers Python
 * callables as hooks. Both paths turn the event into a name and map it through
 * hook_event_from_name, then wrap the callback in a shared PythonHook. The class method accepts
 * only HookEvent instances. register_python_hook also accepts a plain str or any object whose
 * `value` attribute is a str. The class is built once, on first request, in the builtins scope.
 */
#include "velm/py_hook_registry.hpp"

#include <memory>
#include <string>

#include "velm/py_args.hpp"
#include "velm/py_hook_event.hpp"
#include "velm/python_hook.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

// Reads `value` first, so a HookEvent resolves to its name. If that attribute is missing or not a
// str, the event object itself must be a str.
std::string event_name_of(py::handle event) {
  // An attribute that fails to read counts as absent.
  if (PyObject* raw = PyObject_GetAttrString(event.ptr(), "value")) {
    auto value = py::reinterpret_steal<py::object>(raw);
    if (PyUnicode_Check(value.ptr())) return require_str(value, "event");
  } else {
    // Clears the error from the failed attribute read so it does not leak into the later return or
    // raise.
    PyErr_Clear();
  }
  if (PyUnicode_Check(event.ptr())) return require_str(event, "event");
  throw py::value_error("event must be a HookEvent or string");
}

void add_hook(agent::HookRegistry registry, agent::HookEvent event, py::handle callback) {
  registry.register_hook(event, std::make_shared<PythonHook>(callback));
}

void define_members(py::class_<PyHookRegistry>& cls) {
  cls.def(py::init([] { return PyHookRegistry{}; }));
  cls.def(
      "register",
      [](PyHookRegistry& self, py::handle event, py::handle callback) {
        // This check is stricter than register_python_hook: a plain string is rejected here with
        // TypeError, not ValueError.
        if (!py::isinstance(event, hook_event_class())) {
          throw py::type_error(std::string("argument 'event' must be HookEvent, not ") + Py_TYPE(event.ptr())->tp_name);
        }
        add_hook(self.registry, hook_event_from_name(event.cast<const PyHookEvent&>().value), callback);
      },
      py::arg("event"), py::arg("callback"), "register($self, event, callback)\n--\n\n");
}

}  // namespace

void register_python_hook(const agent::HookRegistry& registry, py::handle event, py::handle callback) {
  add_hook(registry, hook_event_from_name(event_name_of(event)), callback);
}

py::handle hook_registry_class() {
  // The function-local static builds the class exactly once. release() gives up ownership without
  // a decref, so the type object stays alive for the rest of the process.
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyHookRegistry> cls(class_scope("builtins"), "HookRegistry", "HookRegistry()\n--\n\n");
    define_members(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
