#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The Python class Queryable, created on first use.
pybind11::handle queryable_class();

}  // namespace velm::py_bridge
