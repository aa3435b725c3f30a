// The Python Agent's MCP servers: each server's tools added under a namespace, and listings of
// the agent's MCP tools that are answered from its tools alone, without asking any server.
#pragma once

#include <pybind11/pybind11.h>

#include "velm/py_agent.hpp"

namespace velm::py_bridge {

pybind11::object add_mcp_server(const PyAgent& self, pybind11::handle name_space, pybind11::handle command,
                                pybind11::handle args);
pybind11::object add_mcp_server_http(const PyAgent& self, pybind11::handle name_space, pybind11::handle url);
// Entries {"description", "name"} of the tools counted as MCP tools.
pybind11::object list_mcp_tools(const PyAgent& self);
// Entries of every tool named "{namespace}_...", whatever added it, Python tools aside.
pybind11::object list_mcp_resources(const PyAgent& self, pybind11::handle name_space);
// The names of the tools counted as MCP tools.
pybind11::list list_mcp_prompts(const PyAgent& self);

}  // namespace velm::py_bridge
