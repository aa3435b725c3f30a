// The two module entries of the library. Both use multi-phase initialisation with a single
// execution slot, so importing runs registration only: no thread, no file, no log line.
#include <Python.h>

#include <pybind11/pybind11.h>

#include "velm/method_signatures.hpp"
#include "velm/py_agent.hpp"
#include "velm/py_agent_callable_server.hpp"
#include "velm/py_agent_rpc_client.hpp"
#include "velm/py_agent_config.hpp"
#include "velm/py_agent_plugin.hpp"
#include "velm/py_budget_status.hpp"
#include "velm/py_bus.hpp"
#include "velm/py_bus_config.hpp"
#include "velm/py_callable.hpp"
#include "velm/py_caller.hpp"
#include "velm/py_config_loader.hpp"
#include "velm/py_hook_context.hpp"
#include "velm/py_hook_decision.hpp"
#include "velm/py_hook_event.hpp"
#include "velm/py_hook_registry.hpp"
#include "velm/py_llm_message.hpp"
#include "velm/py_llm_request_wrapper.hpp"
#include "velm/py_llm_response_wrapper.hpp"
#include "velm/py_logging_functions.hpp"
#include "velm/py_mcp_client.hpp"
#include "velm/py_plugin_registry.hpp"
#include "velm/py_prompt_tokens_details.hpp"
#include "velm/py_publisher.hpp"
#include "velm/py_query.hpp"
#include "velm/py_query_stream_iterator.hpp"
#include "velm/py_queryable.hpp"
#include "velm/py_stream_sender.hpp"
#include "velm/py_python_tool.hpp"
#include "velm/py_subscriber.hpp"
#include "velm/py_token_budget_report.hpp"
#include "velm/py_tool_call_wrapper.hpp"
#include "velm/py_tool_result_wrapper.hpp"
#include "velm/py_usage_counts.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

// Pairs each exported class with the name it is exposed under.
struct ClassEntry {
  const char* name;
  py::handle (*type)();  // creates the class on first use, then returns the same type
};

// Registration order is part of the module's interface (__all__ lists it).
const ClassEntry kClasses[] = {
    {"ConfigLoader", &config_loader_class},
    {"BusConfig", &bus_config_class},
    {"Bus", &bus_class},
    {"Publisher", &publisher_class},
    {"Subscriber", &subscriber_class},
    {"Query", &query_class},
    {"Queryable", &queryable_class},
    {"QueryStreamIterator", &query_stream_iterator_class},
    {"StreamSender", &stream_sender_class},
    {"Caller", &caller_class},
    {"Callable", &callable_class},
    {"AgentConfig", &agent_config_class},
    {"Agent", &agent_class},
    {"AgentRpcClient", &agent_rpc_client_class},
    {"AgentCallableServer", &agent_callable_server_class},
    {"PythonTool", &python_tool_class},
    {"McpClient", &mcp_client_class},
    {"LlmMessage", &llm_message_class},
    {"HookEvent", &hook_event_class},
    {"HookDecision", &hook_decision_class},
    {"HookContext", &hook_context_class},
    {"HookRegistry", &hook_registry_class},
    {"AgentPlugin", &agent_plugin_class},
    {"PluginRegistry", &plugin_registry_class},
    {"LlmRequestWrapper", &llm_request_wrapper_class},
    {"LlmResponseWrapper", &llm_response_wrapper_class},
    {"ToolCallWrapper", &tool_call_wrapper_class},
    {"ToolResultWrapper", &tool_result_wrapper_class},
    {"LlmUsage", &llm_usage_class},
    {"PromptTokensDetails", &prompt_tokens_details_class},
    {"TokenUsage", &token_usage_class},
    {"TokenBudgetReport", &token_budget_report_class},
    {"BudgetStatus", &budget_status_class},
};

// Runs as the Py_mod_exec slot for each module object made from the definition. It returns 0 on
// success, or -1 with a Python exception set. A pybind11 error is restored as it is; any other C++
// exception goes through pybind11's registered translators.
template <void (*Fill)(py::module_&)>
int exec_module(PyObject* raw) {
  try {
    auto module = py::reinterpret_borrow<py::module_>(raw);
    Fill(module);
    return 0;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (...) {
    py::detail::try_translate_exceptions();
  }
  return -1;
}

void fill_velm_native(py::module_& module) {
  for (const auto& entry : kClasses) {
    // Each class is created on first use, its methods get forwarding descriptors, and only then is
    // it added, so the module never exposes a class with its original method objects. The logging
    // functions are added after all the classes.
    py::handle type = entry.type();
    expose_method_signatures(type);
    add_to_module(module, entry.name, type);
  }
  add_logging_functions(module);
}

// The second module has only the logging functions.
void fill_py_logging(py::module_& module) { add_logging_functions(module); }

template <void (*Fill)(py::module_&)>
PyObject* module_definition(const char* name) {
  // The slots and the definition are static for each Fill, because Python keeps pointers to them
  // for as long as any module made from them exists.
  static PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_module<Fill>)}, {0, nullptr}};
  // There is no per-module state and no method table; everything is added by the exec slot.
  static PyModuleDef definition = {PyModuleDef_HEAD_INIT, name, nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};
  // Returns the definition itself, not a module; Python then creates the module and runs the exec
  // slot.
  return PyModuleDef_Init(&definition);
}

}  // namespace
}  // namespace velm::py_bridge

// The entry name must be PyInit_ followed by the module name.
PyMODINIT_FUNC PyInit_velm_native() {
  return velm::py_bridge::module_definition<&velm::py_bridge::fill_velm_native>("velm_native");
}

PyMODINIT_FUNC PyInit_py_logging() {
  return velm::py_bridge::module_definition<&velm::py_bridge::fill_py_logging>("py_logging");
}
