/*
 * Builds the Python class Agent and its method table, including the bus, tool, run, session and
 * extension methods declared in the other velm headers. An agent comes either from from_config,
 * which returns it at once, or from create, which returns an awaitable that attaches it to a
 * session taken from a bus. Each native agent gets its own LlmProvider holding only the vendor
 * that build_vendor picks for its configuration. It is then wrapped in a PyAgent whose shared
 * LockedAgent is what every method and asynchronous task works through.
 */
#include "velm/py_agent.hpp"

#include "agent/build_vendor.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/py_agent_bus.hpp"
#include "velm/py_agent_config.hpp"
#include "velm/py_agent_extensions.hpp"
#include "velm/py_agent_mcp.hpp"
#include "velm/py_agent_runs.hpp"
#include "velm/py_agent_state.hpp"
#include "velm/py_agent_tools.hpp"
#include "velm/py_args.hpp"
#include "velm/py_bus.hpp"
#include "velm/py_bus_support.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using react::llm::providers::LlmProvider;

// The configuration as the agent will use it: the Python record converted, then the
// configuration files' entries for its model applied (read here, on the calling thread).
agent::AgentConfig native_config(py::handle config) {
  agent::AgentConfig native = require_agent_config(config, "config").to_native();
  agent::apply_model_defaults(native);
  return native;
}

// The vendor is chosen from config before config is moved into the Agent, so build_vendor must
// stay ahead of the final move. Every call makes a fresh provider, so agents never share one
// through this path.
agent::Agent new_agent(agent::AgentConfig config) {
  auto provider = std::make_shared<LlmProvider>();
  agent::VendorChoice vendor = agent::build_vendor(config);
  provider->register_vendor(std::move(vendor.name), std::move(vendor.client));
  return agent::Agent(std::move(config), std::move(provider));
}

// The Python object owns the LockedAgent through a shared_ptr, and tasks started by its methods
// copy that pointer, so the native agent outlives the Python object while any such task still
// runs.
py::object wrap(agent::Agent native) {
  return py::cast(PyAgent{std::make_shared<LockedAgent>(std::move(native))});
}

// Runs inside the task that to_asyncio starts: the agent is built first, then the bus session is
// awaited and set on it, and the finished agent becomes the task's result.
asio::awaitable<agent::Agent> agent_on_bus(agent::AgentConfig config, std::shared_ptr<LockedBus> bus) {
  agent::Agent native = new_agent(std::move(config));
  native.set_bus(co_await session_from_bus(std::move(bus)));
  co_return native;
}

void define_methods(py::class_<PyAgent>& cls) {
  // Synchronous: no bus is involved, and conversion or vendor errors raise straight from the call.
  def_classmethod(
      cls, "from_config", [](py::handle, py::handle config) { return wrap(new_agent(native_config(config))); },
      py::arg("config"), "from_config($cls, config)\n--\n\n");
  def_classmethod(
      cls, "create",
      [](py::handle, py::handle config, py::handle bus) {
        // The record is converted before the coroutine is handed off, so a wrong config type
        // raises TypeError from create itself rather than from awaiting its result, and the Python
        // record is not read later.
        agent::AgentConfig native = native_config(config);
        // wrap runs on the finished agent to produce the Python Agent that the awaitable resolves
        // to; the bus parameter is named _bus and is checked here as well.
        return to_asyncio(agent_on_bus(std::move(native), require_bus(bus, "_bus")), &wrap);
      },
      py::arg("config"), py::arg("_bus"), "create($cls, config, _bus)\n--\n\n");
  define_remote_tool_methods(cls);
  // react and run_simple bind the same run_task, so they behave identically.
  cls.def("react", &run_task, py::arg("task"), "react($self, task)\n--\n\n");
  cls.def("run_simple", &run_task, py::arg("task"), "run_simple($self, task)\n--\n\n");
  cls.def("stream", &stream_task, py::arg("task"), "stream($self, task)\n--\n\n");
  cls.def("config", &config_view, "config($self)\n--\n\n");
  define_serving_methods(cls);
  cls.def("list_tools", &list_tools, "list_tools($self)\n--\n\n");
  cls.def("register_skills_from_dir", &register_skills_from_dir, py::arg("dir_path"),
          "register_skills_from_dir($self, dir_path)\n--\n\n");
  cls.def("add_tool", &add_tool, py::arg("tool"), "add_tool($self, tool)\n--\n\n");
  cls.def("add_mcp_server", &add_mcp_server, py::arg("namespace"), py::arg("command"), py::arg("args"),
          "add_mcp_server($self, namespace, command, args)\n--\n\n");
  cls.def("add_mcp_server_http", &add_mcp_server_http, py::arg("namespace"), py::arg("url"),
          "add_mcp_server_http($self, namespace, url)\n--\n\n");
  cls.def("add_bash_tool", &add_bash_tool, py::arg("name"), py::arg("workspace_root"),
          "add_bash_tool($self, name, workspace_root)\n--\n\n");
  cls.def("list_mcp_tools", &list_mcp_tools, "list_mcp_tools($self)\n--\n\n");
  cls.def("list_mcp_resources", &list_mcp_resources, py::arg("namespace"),
          "list_mcp_resources($self, namespace)\n--\n\n");
  cls.def("list_mcp_prompts", &list_mcp_prompts, "list_mcp_prompts($self)\n--\n\n");
  // Adapter for methods taking one path: the argument is converted with require_str, so a
  // non-string raises TypeError naming "path" before fn runs.
  const auto path_method = [&cls](const char* name, void (*fn)(const PyAgent&, const std::string&), const char* doc) {
    cls.def(
        name, [fn, name](const PyAgent& self, py::handle path) { fn(self, require_str(path, "path")); },
        py::arg("path"), doc);
  };
  cls.def("add_message", &add_message, py::arg("message"), "add_message($self, message)\n--\n\n");
  cls.def("get_messages", &get_messages, "get_messages($self)\n--\n\n");
  // save_message_log and save_session both call save_session, and the restore pair both call
  // restore_session, so each pair is interchangeable.
  path_method("save_message_log", &save_session, "save_message_log($self, path)\n--\n\n");
  path_method("restore_message_log", &restore_session, "restore_message_log($self, path)\n--\n\n");
  cls.def("session_context", &session_context, "session_context($self)\n--\n\n");
  cls.def("set_session_context", &set_session_context, py::arg("context"),
          "set_session_context($self, context)\n--\n\n");
  cls.def("clear_session_context", &clear_session_context, "clear_session_context($self)\n--\n\n");
  cls.def("session_state", &session_state, "session_state($self)\n--\n\n");
  path_method("save_session", &save_session, "save_session($self, path)\n--\n\n");
  path_method("restore_session", &restore_session, "restore_session($self, path)\n--\n\n");
  cls.def("compact_message_log", &compact_message_log, "compact_message_log($self)\n--\n\n");
  cls.def("register_hook", &register_hook, py::arg("event"), py::arg("callback"),
          "register_hook($self, event, callback)\n--\n\n");
  cls.def("register_plugin", &register_plugin, py::arg("plugin"), "register_plugin($self, plugin)\n--\n\n");
}

}  // namespace

py::handle agent_class() {
  // Function-local static: the class is defined once, on the first call, and C++ makes that
  // initialisation run only once even with concurrent callers; release keeps the type object's
  // reference, so it lives for the rest of the process.
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyAgent> cls(class_scope("builtins"), "Agent");
    define_methods(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
