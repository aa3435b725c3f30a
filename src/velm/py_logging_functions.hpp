#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// Adds init_tracing and then log_test_message to the module, bound to it.
void add_logging_functions(pybind11::module_& module);

}  // namespace velm::py_bridge
