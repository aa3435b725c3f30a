/*
 * Exposes an agent RPC client to Python as AgentRpcClient. Each method builds one request and runs
 * it on the shared client in a coroutine. It returns an asyncio awaitable whose result is the
 * reply converted from JSON, or a RuntimeError made from the tool error. The class defines no
 * constructor, so instances come from wrap_agent_rpc_client.
 */
#include "velm/py_agent_rpc_client.hpp"

#include "common/record.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_args.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using agent::rpc::AgentRpcClient;

// Every request works on the shared client; the client itself holds no state between them.
struct PyAgentRpcClient {
  std::shared_ptr<const AgentRpcClient> client;
};

py::object json_result(Result<Json, react::ToolError> result) {
  // A failed reply is raised as a Python exception inside the result conversion, so the awaitable
  // fails instead of resolving.
  if (!result) to_py_runtime_error(result.error()).raise();
  return json_to_py(*result);
}

// The task keeps the client: Python may drop it as soon as the call returns.
asio::awaitable<Result<Json, react::ToolError>> invoke(std::shared_ptr<const AgentRpcClient> client,
                                                       agent::rpc::AgentRpcRequest request) {
  auto asking = client->invoke_rpc(std::move(request));
  co_return co_await std::move(asking);
}

py::object send(const PyAgentRpcClient& self, agent::rpc::AgentRpcRequest request) {
  // The shared_ptr is copied into the coroutine, so the request still completes if the Python
  // object is collected while it is in flight.
  return to_asyncio(invoke(self.client, std::move(request)), &json_result);
}

// The arguments of a call: any one JSON value; ValueError with the reader's text otherwise.
Json parse_args(const std::string& text) {
  auto parsed = record::read_text<Json>(text);
  if (!parsed) throw py::value_error(parsed.error().display());
  return std::move(*parsed);
}

void define_methods(py::class_<PyAgentRpcClient>& cls) {
  cls.def("endpoint", [](const PyAgentRpcClient& self) { return self.client->endpoint(); }, "endpoint($self)\n--\n\n");
  cls.def(
      "list", [](const PyAgentRpcClient& self) { return send(self, agent::rpc::tool_list_request()); },
      "list($self)\n--\n\n");
  cls.def(
      "call",
      [](const PyAgentRpcClient& self, py::handle tool_name, py::handle args_json) {
        std::string name = require_str(tool_name, "tool_name");
        // The name is checked and the JSON is parsed before any request is sent. A non-str
        // tool_name is reported first, and bad JSON raises ValueError at the call rather than
        // through the awaitable.
        Json args = parse_args(require_str(args_json, "args_json"));
        return send(self, agent::rpc::tool_call_request(std::move(name), std::move(args)));
      },
      py::arg("tool_name"), py::arg("args_json"), "call($self, tool_name, args_json)\n--\n\n");
  cls.def(
      "llm_run",
      [](const PyAgentRpcClient& self, py::handle task) {
        // The task goes as plain text under the kLlmRun method; a non-str task raises TypeError
        // before anything is sent.
        return send(self, agent::rpc::run_request(agent::rpc::method::kLlmRun, require_str(task, "task")));
      },
      py::arg("task"), "llm_run($self, task)\n--\n\n");
}

}  // namespace

py::handle agent_rpc_client_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyAgentRpcClient> cls(class_scope("builtins"), "AgentRpcClient");
    define_methods(cls);
    return cls.release();
  }();
  return type;
}

py::object wrap_agent_rpc_client(AgentRpcClient client) {
  // Registers the class first, so py::cast has a Python type to wrap PyAgentRpcClient in.
  agent_rpc_client_class();
  return py::cast(PyAgentRpcClient{std::make_shared<const AgentRpcClient>(std::move(client))});
}

}  // namespace velm::py_bridge
