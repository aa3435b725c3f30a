#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The Python class Callable, created on first use.
pybind11::handle callable_class();

}  // namespace velm::py_bridge
