/*
 * Defines the Python class AgentPlugin. It wraps a PythonPlugin, built from a name and up to four
 * optional Python callbacks, in a shared native plugin. require_plugin gives other bindings that
 * shared plugin back from such an argument. The class is made once, on the first call to
 * agent_plugin_class.
 */
#include "velm/py_agent_plugin.hpp"

#include <string>

#include "velm/py_args.hpp"
#include "velm/python_plugin.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

// None becomes an empty PyRef, so a hook left unset holds no callback; any other object is
// borrowed as it is, without checking that it is callable.
PyRef callback_from(py::handle value) { return value.is_none() ? PyRef() : PyRef::borrow(value); }

void define_members(py::class_<PyAgentPlugin>& cls) {
  cls.def(py::init([](py::handle name, py::handle on_llm_request, py::handle on_llm_response, py::handle on_tool_call,
                      py::handle on_tool_result) {
            PythonPlugin::Callbacks callbacks{callback_from(on_llm_request), callback_from(on_llm_response),
                                              callback_from(on_tool_call), callback_from(on_tool_result)};
            return PyAgentPlugin{std::make_shared<PythonPlugin>(require_str(name, "name"), std::move(callbacks))};
          }),
          py::arg("name"), py::arg("on_llm_request") = py::none(), py::arg("on_llm_response") = py::none(),
          py::arg("on_tool_call") = py::none(), py::arg("on_tool_result") = py::none());
  cls.def(
      "get_name", [](const PyAgentPlugin& self) { return self.plugin->name(); }, "get_name($self)\n--\n\n");
}

}  // namespace

std::shared_ptr<agent::AgentPlugin> require_plugin(py::handle value, const char* name) {
  // Calling agent_plugin_class here creates the class if needed, so the type check works even
  // before any AgentPlugin has been made.
  if (!py::isinstance(value, agent_plugin_class())) {
    throw py::type_error(std::string("argument '") + name + "' must be AgentPlugin, not " + Py_TYPE(value.ptr())->tp_name);
  }
  return value.cast<const PyAgentPlugin&>().plugin;
}

py::handle agent_plugin_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyAgentPlugin> cls(
        class_scope("builtins"), "AgentPlugin",
        "AgentPlugin(name, on_llm_request=None, on_llm_response=None, on_tool_call=None, on_tool_result=None)\n--\n\n");
    define_members(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
