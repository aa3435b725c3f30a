#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The Python class TokenBudgetReport, created on first use.
pybind11::handle token_budget_report_class();

}  // namespace velm::py_bridge
