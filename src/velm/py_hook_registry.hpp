#pragma once

#include <pybind11/pybind11.h>

#include "agent/hooks.hpp"

namespace velm::py_bridge {

// A hook registry of its own: nothing fires the hooks registered here.
struct PyHookRegistry {
  agent::HookRegistry registry;
};

// Registers callback for the event named by `event` (a HookEvent, an object with a str
// attribute `value`, or a str): ValueError "event must be a HookEvent or string" for any other
// object, and for a name that is not one of the seven events.
void register_python_hook(const agent::HookRegistry& registry, pybind11::handle event, pybind11::handle callback);

// The Python class HookRegistry, created on first use.
pybind11::handle hook_registry_class();

}  // namespace velm::py_bridge
