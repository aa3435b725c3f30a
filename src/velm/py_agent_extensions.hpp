// What Python adds to an agent's runs: hooks and plugins, which go into the native agent's own
// registries (shared with the copies that runs work on), and skills read from a directory.
#pragma once

#include <pybind11/pybind11.h>

#include "velm/py_agent.hpp"

namespace velm::py_bridge {

void register_hook(const PyAgent& self, pybind11::handle event, pybind11::handle callback);
void register_plugin(const PyAgent& self, pybind11::handle plugin);
// Awaitable: every skill of the directory replaces the agent's skill of its name or is added;
// the directory becomes the agent's skills directory.
pybind11::object register_skills_from_dir(const PyAgent& self, pybind11::handle dir_path);

}  // namespace velm::py_bridge
