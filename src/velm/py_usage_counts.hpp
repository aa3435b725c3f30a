// LlmUsage and TokenUsage: two classes with the same three counts of a chat reply's usage.
#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

pybind11::handle llm_usage_class();
pybind11::handle token_usage_class();

}  // namespace velm::py_bridge
