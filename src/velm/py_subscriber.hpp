#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The Python class Subscriber, created on first use.
pybind11::handle subscriber_class();

}  // namespace velm::py_bridge
