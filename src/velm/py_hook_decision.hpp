#pragma once

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "react/engine/react_app.hpp"

namespace velm::py_bridge {

// What a Python hook may answer: "Abort", "Error" with a message, anything else continues.
struct PyHookDecision {
  std::string value;
  std::optional<std::string> msg;
};

// A hook's answer read as a decision: a HookDecision, or its str() ("Abort", "Continue",
// "Error(message)"); anything else, None included, continues.
react::HookDecision hook_decision_from_py(pybind11::handle answer);

// The Python class HookDecision, created on first use.
pybind11::handle hook_decision_class();

}  // namespace velm::py_bridge
