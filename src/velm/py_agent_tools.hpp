// The Python Agent's local tools: Python tools, the shell tool, and their listing. A tool name
// is taken once, whatever kind of tool holds it.
#pragma once

#include <string_view>

#include <pybind11/pybind11.h>

#include "velm/py_agent.hpp"
#include "velm/py_python_tool.hpp"

namespace velm::py_bridge {

pybind11::object add_tool(const PyAgent& self, pybind11::handle tool);
pybind11::object add_bash_tool(const PyAgent& self, pybind11::handle name, pybind11::handle workspace_root);
pybind11::list list_tools(const PyAgent& self);

// Visits the tools that listings report, as fn(name, tool): every tool but Python's own, which
// Python knows already.
template <class F>
void for_each_listed_tool(const agent::Agent& agent, F&& fn) {
  for (const auto& [name, tool] : agent.tools().sync_tools()) fn(std::string_view(name), *tool);
  for (const auto& name : agent.tools().async_tool_names()) {
    auto tool = agent.tools().get_async(name);
    if (tool && !is_python_tool_adapter(*tool)) fn(std::string_view(name), *tool);
  }
}

}  // namespace velm::py_bridge
