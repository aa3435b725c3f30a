#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The Python class Caller, created on first use.
pybind11::handle caller_class();

}  // namespace velm::py_bridge
