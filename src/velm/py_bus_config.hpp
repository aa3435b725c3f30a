#pragma once

#include <pybind11/pybind11.h>

#include "bus/bus_config.hpp"

namespace velm::py_bridge {

// Holds a bus-layer BusConfig; every field is a read-write attribute.
struct PyBusConfig {
  bus::BusConfig config;
};

// The Python class BusConfig, created on first use.
pybind11::handle bus_config_class();

}  // namespace velm::py_bridge
