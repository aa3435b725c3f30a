#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The Python class ConfigLoader, created on first use.
pybind11::handle config_loader_class();

}  // namespace velm::py_bridge
