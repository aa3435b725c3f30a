// PythonTool: a Python function offered to an agent as a tool, and the asynchronous tool that
// the agent's registry holds for it.
#pragma once

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "react/engine/tool.hpp"

namespace velm::py_bridge {

// The asynchronous tool for one PythonTool: name, description and schema as they were when it
// was added; callback and cancel callback read from the Python object at each use.
std::shared_ptr<react::AsyncTool> python_tool_adapter(pybind11::handle tool);

// Whether a registered tool is one of these adapters.
bool is_python_tool_adapter(const react::AsyncTool& tool);

// The PythonTool of an add_tool argument; TypeError naming it otherwise.
pybind11::handle require_python_tool(pybind11::handle value, const char* name);

// The Python class PythonTool, created on first use.
pybind11::handle python_tool_class();

}  // namespace velm::py_bridge
