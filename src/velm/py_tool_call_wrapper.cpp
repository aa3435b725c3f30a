/*
 * Converts tool calls in both directions between the agent's form, whose arguments are JSON, and
 * the Python class ToolCallWrapper, whose arguments are JSON text.
 */
#include "velm/py_tool_call_wrapper.hpp"

#include "react/engine/json_text.hpp"
#include "velm/py_fields.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {

py::object tool_call_to_py(const agent::ToolCallWrapper& call) {
  (void)tool_call_wrapper_class();
  return py::cast(PyToolCallWrapper{call.name, react::compact_json(call.args), call.id});
}

agent::ToolCallWrapper tool_call_from_py(const PyToolCallWrapper& wrapper) {
  Json args = Json::parse(wrapper.args, nullptr, false);
  // The parse above throws no exception. Text such as abc is not JSON, so the arguments become the
  // JSON string "abc".
  if (args.is_discarded()) args = wrapper.args;
  return {wrapper.id, wrapper.name, std::move(args)};
}

py::handle tool_call_wrapper_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyToolCallWrapper> cls(class_scope("builtins"), "ToolCallWrapper", py::is_final());
    def_field(cls, "name", &PyToolCallWrapper::name);
    def_field(cls, "args", &PyToolCallWrapper::args);
    def_field(cls, "id", &PyToolCallWrapper::id);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
