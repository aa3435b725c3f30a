/*
 * Exposes a PluginRegistry class to Python. register passes the object through require_plugin and
 * adds the result to the wrapped registry. list_plugins returns the plugin names in the order the
 * registry yields them. The class is built once, on first request, in the builtins scope.
 */
#include "velm/py_plugin_registry.hpp"

#include "agent/plugins.hpp"
#include "velm/py_agent_plugin.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

struct PyPluginRegistry {
  agent::PluginRegistry registry;
};

void define_members(py::class_<PyPluginRegistry>& cls) {
  cls.def(py::init([] { return PyPluginRegistry{}; }));
  cls.def(
      "register",
      [](PyPluginRegistry& self, py::handle plugin) { self.registry.register_plugin(require_plugin(plugin, "plugin")); },
      py::arg("plugin"), "register($self, plugin)\n--\n\n");
  cls.def(
      "list_plugins",
      [](const PyPluginRegistry& self) {
        py::list names;
        // Each call builds a fresh list of names.
        for (const auto& plugin : self.registry.plugins()) names.append(py::str(plugin->name()));
        return names;
      },
      "list_plugins($self)\n--\n\n");
}

}  // namespace

py::handle plugin_registry_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyPluginRegistry> cls(class_scope("builtins"), "PluginRegistry", "PluginRegistry()\n--\n\n");
    define_members(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
