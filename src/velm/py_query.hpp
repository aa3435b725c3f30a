#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The Python class Query, created on first use.
pybind11::handle query_class();

}  // namespace velm::py_bridge
