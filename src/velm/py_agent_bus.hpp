// The Python Agent on the bus: serving a copy of it, clients of served agents, and served
// agents and tools as its tools.
#pragma once

#include <pybind11/pybind11.h>

#include "velm/py_agent.hpp"

namespace velm::py_bridge {

// The Agent's bus methods, defined where they stand in its method table.
void define_remote_tool_methods(pybind11::class_<PyAgent>& cls);
void define_serving_methods(pybind11::class_<PyAgent>& cls);

}  // namespace velm::py_bridge
