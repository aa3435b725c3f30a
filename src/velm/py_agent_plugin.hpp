#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "agent/plugins.hpp"

namespace velm::py_bridge {

// One plugin, shared (never copied) by every registry it is registered with.
struct PyAgentPlugin {
  std::shared_ptr<agent::AgentPlugin> plugin;
};

// The plugin of an AgentPlugin argument; TypeError naming the argument otherwise.
std::shared_ptr<agent::AgentPlugin> require_plugin(pybind11::handle value, const char* name);

// The Python class AgentPlugin, created on first use.
pybind11::handle agent_plugin_class();

}  // namespace velm::py_bridge
