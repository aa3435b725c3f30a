#pragma once

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "agent/plugins.hpp"

namespace velm::py_bridge {

// A tool call as a plugin sees it: the arguments as JSON text.
struct PyToolCallWrapper {
  std::string name;
  std::string args;
  std::optional<std::string> id;
};

pybind11::object tool_call_to_py(const agent::ToolCallWrapper& call);
// Arguments that are not JSON become a JSON string holding the text.
agent::ToolCallWrapper tool_call_from_py(const PyToolCallWrapper& wrapper);

// The Python class ToolCallWrapper, created on first use.
pybind11::handle tool_call_wrapper_class();

}  // namespace velm::py_bridge
