// What Python adds to an agent's runs: hooks and plugins, which go into the native agent's own
// registries (shared with the copies that runs work on).
#pragma once

#include <pybind11/pybind11.h>

#include "velm/py_agent.hpp"

namespace velm::py_bridge {

void register_hook(const PyAgent& self, pybind11::handle event, pybind11::handle callback);
void register_plugin(const PyAgent& self, pybind11::handle plugin);

}  // namespace velm::py_bridge
