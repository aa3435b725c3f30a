// The Python Agent on the bus: serving a copy of it, clients of served agents, and served
// agents and tools as its tools.
#pragma once

#include <pybind11/pybind11.h>

#include "velm/py_agent.hpp"

namespace velm::py_bridge {

void define_bus_methods(pybind11::class_<PyAgent>& cls);

}  // namespace velm::py_bridge
