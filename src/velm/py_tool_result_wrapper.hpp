#pragma once

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "agent/plugins.hpp"

namespace velm::py_bridge {

// A tool's outcome as a plugin sees it: the result as JSON text ("null" for a failure).
struct PyToolResultWrapper {
  std::string result;
  bool success = true;
  std::optional<std::string> error;
};

pybind11::object tool_result_to_py(const agent::ToolResultWrapper& result);
// The result text is read as JSON; text that is not JSON becomes a JSON string holding it.
agent::ToolResultWrapper tool_result_from_py(const PyToolResultWrapper& wrapper);

// The Python class ToolResultWrapper, created on first use.
pybind11::handle tool_result_wrapper_class();

}  // namespace velm::py_bridge
