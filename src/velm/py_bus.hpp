#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "velm/session_from_bus.hpp"

namespace velm::py_bridge {

// Holds the bus behind the bus lock; bus objects made from it borrow its session.
struct PyBus {
  std::shared_ptr<LockedBus> bus;
};

// The Python class Bus, created on first use.
pybind11::handle bus_class();

// The shared bus of a Python Bus argument; TypeError naming the argument otherwise.
std::shared_ptr<LockedBus> require_bus(pybind11::handle value, const char* name);

}  // namespace velm::py_bridge
