/*
 * Defines the Python class TokenBudgetReport, a final holder of six values that can be built from
 * positional or keyword arguments. The class is made on the first call to
 * token_budget_report_class, and each later call returns that same handle. The constructor
 * converts each argument through field_value, which is given the field's Python name.
 */
#include "velm/py_token_budget_report.hpp"

#include <cstdint>
#include <string>

#include "velm/py_fields.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

// Values only: status is free text, and nothing checks that the numbers agree.
struct PyTokenBudgetReport {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
  std::string status;
  float usage_percent = 0;
  std::uint32_t remaining_tokens = 0;
};

void define_members(py::class_<PyTokenBudgetReport>& cls) {
  using R = PyTokenBudgetReport;
  // Each argument arrives as a plain handle and is converted by field_value under its Python field
  // name. The arguments come in the same order as the struct's fields, because the aggregate
  // initialiser below fills the fields by position.
  cls.def(py::init([](py::handle prompt, py::handle completion, py::handle total, py::handle status,
                      py::handle percent, py::handle remaining) {
            return R{field_value<std::uint32_t>(prompt, "prompt_tokens"),
                     field_value<std::uint32_t>(completion, "completion_tokens"),
                     field_value<std::uint32_t>(total, "total_tokens"),
                     field_value<std::string>(status, "status"),
                     field_value<float>(percent, "usage_percent"),
                     field_value<std::uint32_t>(remaining, "remaining_tokens")};
          }),
          py::arg("prompt_tokens"), py::arg("completion_tokens"), py::arg("total_tokens"), py::arg("status"),
          py::arg("usage_percent"), py::arg("remaining_tokens"));
  def_field(cls, "prompt_tokens", &R::prompt_tokens);
  def_field(cls, "completion_tokens", &R::completion_tokens);
  def_field(cls, "total_tokens", &R::total_tokens);
  def_field(cls, "status", &R::status);
  def_field(cls, "usage_percent", &R::usage_percent);
  def_field(cls, "remaining_tokens", &R::remaining_tokens);
}

}  // namespace

py::handle token_budget_report_class() {
  // The lambda initialises a function-local static, so it runs only on the first call and the
  // class is registered once.
  static py::handle type = [] {
    const TextSignatures signatures;
    // py::is_final stops Python code from subclassing. Python reads the part of the docstring
    // before the line of two dashes as the constructor's text signature.
    py::class_<PyTokenBudgetReport> cls(
        class_scope("builtins"), "TokenBudgetReport", py::is_final(),
        "TokenBudgetReport(prompt_tokens, completion_tokens, total_tokens, status, usage_percent, remaining_tokens)\n--\n\n");
    define_members(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
