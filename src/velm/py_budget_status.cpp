/*
 * Defines the Python enumeration BudgetStatus: four members kept as class attributes, each holding
 * its index into kMembers. The class is final, so it cannot be subclassed.
 */
#include "velm/py_budget_status.hpp"

#include <array>
#include <string>
#include <string_view>

#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

constexpr std::array<std::string_view, 4> kMembers{"Normal", "Warning", "Exceeded", "Critical"};

// Members compare by identity, so Normal is not equal to 0.
struct PyBudgetStatus {
  int number = 0;
};

}  // namespace

py::handle budget_status_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyBudgetStatus> cls(class_scope("builtins"), "BudgetStatus", py::is_final());
    cls.def("__int__", [](const PyBudgetStatus& self) { return self.number; });
    cls.def("__repr__", [](const PyBudgetStatus& self) {
      // at() throws for a number outside 0 to 3; for example, Exceeded holds 2 and shows as
      // "BudgetStatus.Exceeded".
      return "BudgetStatus." + std::string(kMembers.at(static_cast<std::size_t>(self.number)));
    });
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      // Each member holds its index, so int(BudgetStatus.Critical) is 3.
      cls.attr(std::string(kMembers[i]).c_str()) = py::cast(PyBudgetStatus{static_cast<int>(i)});
    }
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
