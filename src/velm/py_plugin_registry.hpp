#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The Python class PluginRegistry, a list of plugins that no agent reads; created on first use.
pybind11::handle plugin_registry_class();

}  // namespace velm::py_bridge
