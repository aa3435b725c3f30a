// The Python Agent's local tools: Python tools, the shell tool, and their listing. A tool name
// is taken once, whatever kind of tool holds it.
#pragma once

#include <pybind11/pybind11.h>

#include "velm/py_agent.hpp"

namespace velm::py_bridge {

pybind11::object add_tool(const PyAgent& self, pybind11::handle tool);
pybind11::object add_bash_tool(const PyAgent& self, pybind11::handle name, pybind11::handle workspace_root);
pybind11::list list_tools(const PyAgent& self);

}  // namespace velm::py_bridge
