#include "velm/py_agent_extensions.hpp"

#include <string>

#include "velm/py_agent_plugin.hpp"
#include "velm/py_hook_event.hpp"
#include "velm/python_hook.hpp"

namespace velm::py_bridge {
namespace {

// A HookEvent, anything else with a str `value`, or the name itself.
std::string event_name(py::handle event) {
  if (py::hasattr(event, "value")) {
    py::object value = event.attr("value");
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  }
  if (py::isinstance<py::str>(event)) return event.cast<std::string>();
  throw py::value_error("event must be a HookEvent or string");
}

}  // namespace

void register_hook(const PyAgent& self, py::handle event, py::handle callback) {
  const agent::HookEvent selected = hook_event_from_name(event_name(event));
  auto hook = std::make_shared<PythonHook>(callback);
  self.with_agent([&](const agent::Agent& a) { a.hooks().register_hook(selected, std::move(hook)); });
}

void register_plugin(const PyAgent& self, py::handle plugin) {
  auto native = require_plugin(plugin, "plugin");
  self.with_agent([&](const agent::Agent& a) { a.plugins().register_plugin(std::move(native)); });
}

}  // namespace velm::py_bridge
