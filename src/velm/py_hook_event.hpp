#pragma once

#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "agent/hooks.hpp"

namespace velm::py_bridge {

// An event name as given; it is checked when a hook is registered for it.
struct PyHookEvent {
  std::string value;
};

// "BeforeToolCall", ..., "OnError".
std::string_view python_event_name(agent::HookEvent event);
// The event a Python name selects; ValueError naming the seven names for any other text.
agent::HookEvent hook_event_from_name(std::string_view name);

// The Python class HookEvent, created on first use.
pybind11::handle hook_event_class();

}  // namespace velm::py_bridge
