/*
 * Converts tool outcomes in both directions between the agent's form, whose result is JSON, and
 * the Python class ToolResultWrapper, whose result is JSON text.
 */
#include "velm/py_tool_result_wrapper.hpp"

#include "react/engine/json_text.hpp"
#include "velm/py_fields.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {

py::object tool_result_to_py(const agent::ToolResultWrapper& result) {
  (void)tool_result_wrapper_class();
  return py::cast(PyToolResultWrapper{react::compact_json(result.result), result.success, result.error});
}

agent::ToolResultWrapper tool_result_from_py(const PyToolResultWrapper& wrapper) {
  Json result = Json::parse(wrapper.result, nullptr, false);
  // The parse throws no exception. Text such as ok is not JSON and becomes the JSON string "ok",
  // while text such as 42 parses as the number 42.
  if (result.is_discarded()) result = wrapper.result;
  return {wrapper.success, std::move(result), wrapper.error};
}

py::handle tool_result_wrapper_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyToolResultWrapper> cls(class_scope("builtins"), "ToolResultWrapper", py::is_final());
    def_field(cls, "result", &PyToolResultWrapper::result);
    def_field(cls, "success", &PyToolResultWrapper::success);
    def_field(cls, "error", &PyToolResultWrapper::error);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
