#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The Python class Publisher, created on first use.
pybind11::handle publisher_class();

}  // namespace velm::py_bridge
