#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The enumeration BudgetStatus: four members made with the class, no constructor.
pybind11::handle budget_status_class();

}  // namespace velm::py_bridge
