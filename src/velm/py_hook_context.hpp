#pragma once

#include <map>
#include <string>

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// What a hook is told: the agent's id and the event's data, as texts.
struct PyHookContext {
  std::string agent_id;
  std::map<std::string, std::string> data;
};

// The Python class HookContext, created on first use.
pybind11::handle hook_context_class();

}  // namespace velm::py_bridge
