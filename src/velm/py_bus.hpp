#pragma once

#include <atomic>
#include <memory>

#include <pybind11/pybind11.h>

#include "common/runtime.hpp"
#include "velm/session_from_bus.hpp"

namespace velm::py_bridge {

// Publishes from one Python Bus reach the wire in call order: while any waits for the bus
// lock, later ones queue behind it on one strand instead of publishing at once.
struct PublishLine {
  asio::strand<asio::io_context::executor_type> strand = Runtime::instance().make_strand();
  std::atomic<int> queued{0};
};

// Holds the bus behind the bus lock; bus objects made from it borrow its session.
struct PyBus {
  std::shared_ptr<LockedBus> bus;
  std::shared_ptr<PublishLine> line = std::make_shared<PublishLine>();
};

// The Python class Bus, created on first use.
pybind11::handle bus_class();

// The shared bus of a Python Bus argument; TypeError naming the argument otherwise.
std::shared_ptr<LockedBus> require_bus(pybind11::handle value, const char* name);

}  // namespace velm::py_bridge
