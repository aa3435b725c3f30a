#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The Python class PromptTokensDetails (two optional counts), created on first use.
pybind11::handle prompt_tokens_details_class();

}  // namespace velm::py_bridge
