#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The Python class McpClient, created on first use.
pybind11::handle mcp_client_class();

}  // namespace velm::py_bridge
