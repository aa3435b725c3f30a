/*
 * Exposes an MCP client to Python as the McpClient class. Each asynchronous method starts a
 * coroutine task that holds a shared_ptr to the client and awaits one client call. The task maps
 * the success value to JSON and passes errors through. result_to_asyncio hands the task back as an
 * awaitable, and json_result or client_to_py converts its result to Python. spawn is asynchronous,
 * while connect_http and health_status return at once. The class docstring shows the intended
 * order: spawn or connect, then initialize, then list or call.
 */
#include "velm/py_mcp_client.hpp"

#include <memory>
#include <string>
#include <vector>

#include "agent/mcp/mcp_client.hpp"
#include "common/record.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_args.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using agent::mcp::McpClient;
using agent::mcp::McpResult;

// The shared_ptr lets the Python object and every running task hold the same client.
struct PyMcpClient {
  std::shared_ptr<McpClient> client;
};

// Each task owns a reference to the client, so it lives as long as any of them runs.
using JsonTask = asio::awaitable<McpResult<Json>>;

template <class T>
Json list_to_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(agent::mcp::to_json(item));
  return out;
}

JsonTask initialize_task(std::shared_ptr<McpClient> client) {
  auto capabilities = co_await client->initialize();
  // A failed client call is forwarded as an error result. Only a success is converted to JSON.
  if (!capabilities) co_return err(std::move(capabilities).error());
  co_return agent::mcp::to_json(*capabilities);
}

JsonTask restart_task(std::shared_ptr<McpClient> client) {
  auto capabilities = co_await client->restart();
  if (!capabilities) co_return err(std::move(capabilities).error());
  co_return agent::mcp::to_json(*capabilities);
}

JsonTask list_tools_task(std::shared_ptr<McpClient> client) {
  auto tools = co_await client->list_tools();
  if (!tools) co_return err(std::move(tools).error());
  co_return list_to_json(*tools);
}

JsonTask call_tool_task(std::shared_ptr<McpClient> client, std::string name, Json arguments) {
  // call_tool already yields a JSON result, so its value or error is forwarded unchanged.
  co_return co_await client->call_tool(std::move(name), std::move(arguments));
}

JsonTask list_resources_task(std::shared_ptr<McpClient> client) {
  auto resources = co_await client->list_resources();
  if (!resources) co_return err(std::move(resources).error());
  co_return list_to_json(*resources);
}

JsonTask read_resource_task(std::shared_ptr<McpClient> client, std::string uri) {
  auto read = co_await client->read_resource(std::move(uri));
  if (!read) co_return err(std::move(read).error());
  Json out = Json::object();
  out["contents"] = list_to_json(read->contents);
  co_return out;
}

JsonTask list_prompts_task(std::shared_ptr<McpClient> client) {
  // list_prompts yields a plain list rather than a result, so this task has no error branch of its
  // own.
  co_return list_to_json(co_await client->list_prompts());
}

py::object json_result(Json value) { return json_to_py(value); }

py::object client_to_py(std::shared_ptr<McpClient> client) { return py::cast(PyMcpClient{std::move(client)}); }

// The arguments of a tool call arrive as JSON text and are parsed in the call itself.
Json parse_arguments(const std::string& text) {
  // Bad JSON raises ValueError with the parser's message. This happens before any task starts, so
  // the error appears at call time rather than on await.
  auto parsed = record::read_text<Json>(text);
  if (!parsed) throw py::value_error(parsed.error().display());
  return std::move(*parsed);
}

py::dict health_to_py(const agent::mcp::McpHealthStatus& health) {
  using agent::mcp::to_seconds;
  Json out = Json::object();
  out["state"] = std::string(health.state.text());
  // "error" is present only when the state reports a failure text.
  if (const std::string* failure = health.state.failure()) out["error"] = *failure;
  out["initialized"] = health.initialized;
  out["last_ping"] = nullptr;
  if (health.last_ping)
    out["last_ping"] = to_seconds(std::max(McpClient::Clock::now() - *health.last_ping, McpClient::Clock::duration::zero()));
  out["last_error"] = health.last_error ? Json(*health.last_error) : Json(nullptr);
  out["restart_count"] = health.restart_count;
  // idle_duration is given in seconds, or null when the client reports none.
  out["idle_duration"] = health.idle_duration ? Json(to_seconds(*health.idle_duration)) : Json(nullptr);
  return json_to_py(out);
}

void define_methods(py::class_<PyMcpClient>& cls) {
  cls.def_static(
      "spawn",
      [](py::handle command, py::handle args) {
        std::string program = require_str(command, "command");
        // Both arguments are checked before anything is spawned. args must be a sequence of str.
        std::vector<std::string> arguments = require_str_sequence(args, "args");
        // On success, the spawned client is wrapped as a new McpClient object.
        return result_to_asyncio(McpClient::spawn(std::move(program), std::move(arguments)), &client_to_py);
      },
      py::arg("command"), py::arg("args"),
      "spawn(command, args)\n--\n\n"
      "Spawn a new MCP server process.\n\n"
      "Args:\n    command: the program to start\n    args: its arguments, a list of str\n\n"
      "Returns:\n    an awaitable that resolves with a new, not yet initialized McpClient");
  cls.def_static(
      "connect_http",
      [](py::handle url) { return client_to_py(McpClient::connect_http(require_str(url, "url"))); },
      py::arg("url"),
      "connect_http(url)\n--\n\n"
      "Connect to an MCP server via HTTP (Streamable HTTP transport).\n\n"
      "Args:\n    url: the server's endpoint; trailing slashes are removed\n\n"
      "Returns:\n    a new McpClient; nothing is sent until the first request");
  cls.def(
      "initialize", [](const PyMcpClient& self) { return result_to_asyncio(initialize_task(self.client), &json_result); },
      "initialize($self)\n--\n\n"
      "Initialize the MCP connection.\n\n"
      "Returns:\n    dict with the server capabilities: prompts, resources, tools");
  cls.def(
      "list_tools", [](const PyMcpClient& self) { return result_to_asyncio(list_tools_task(self.client), &json_result); },
      "list_tools($self)\n--\n\n"
      "List available tools from the MCP server.\n\n"
      "Returns:\n    list of dicts with keys description, input_schema, name");
  cls.def(
      "call_tool",
      [](const PyMcpClient& self, py::handle name, py::handle arguments) {
        std::string tool = require_str(name, "name");
        // The name and the JSON text are both checked before the task is created.
        Json parsed = parse_arguments(require_str(arguments, "arguments"));
        return result_to_asyncio(call_tool_task(self.client, std::move(tool), std::move(parsed)), &json_result);
      },
      py::arg("name"), py::arg("arguments"),
      "call_tool($self, name, arguments)\n--\n\n"
      "Call an MCP tool by name with the given arguments.\n\n"
      "Args:\n    name: the tool's name\n    arguments: the arguments as JSON text\n\n"
      "Returns:\n    the tool's result as the server sent it");
  cls.def(
      "list_resources",
      [](const PyMcpClient& self) { return result_to_asyncio(list_resources_task(self.client), &json_result); },
      "list_resources($self)\n--\n\n"
      "List available resources from the MCP server.\n\n"
      "Returns:\n    list of dicts with keys description, mime_type (when known), name, uri");
  cls.def(
      "read_resource",
      [](const PyMcpClient& self, py::handle uri) {
        return result_to_asyncio(read_resource_task(self.client, require_str(uri, "uri")), &json_result);
      },
      py::arg("uri"),
      "read_resource($self, uri)\n--\n\n"
      "Read a resource by URI.\n\n"
      "Args:\n    uri: the resource's URI\n\n"
      "Returns:\n    dict with key contents: a list of dicts with keys mime_type, text, uri");
  cls.def(
      "list_prompts",
      [](const PyMcpClient& self) { return result_to_asyncio(list_prompts_task(self.client), &json_result); },
      "list_prompts($self)\n--\n\n"
      "List available prompts from the MCP server.\n\n"
      "Returns:\n    list of dicts with keys arguments (when given), description, name; empty on any failure");
  cls.def(
      "restart", [](const PyMcpClient& self) { return result_to_asyncio(restart_task(self.client), &json_result); },
      "restart($self)\n--\n\n"
      "Restart the MCP client connection.\n\n"
      "This will reinitialize the connection to the MCP server,\n"
      "useful for recovering from connection failures.\n\n"
      "Returns:\n"
      "dict with server capabilities after reinitialization");
  cls.def(
      "health_status", [](const PyMcpClient& self) { return health_to_py(self.client->health()); },
      "health_status($self)\n--\n\n"
      "Get detailed health status of the MCP client.\n\n"
      "Returns:\n"
      "dict with keys: state, initialized, last_ping, last_error, restart_count, idle_duration");
}

}  // namespace

py::handle mcp_client_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    // is_final stops Python code from subclassing McpClient.
    py::class_<PyMcpClient> cls(class_scope("builtins"), "McpClient", py::is_final(),
                                "A Python-accessible MCP client.\n\n"
                                "    client = await McpClient.spawn(\"python3\", [\"server.py\"])\n"
                                "    await client.initialize()\n"
                                "    tools = await client.list_tools()\n"
                                "    result = await client.call_tool(\"add\", '{\"a\": 1, \"b\": 2}')\n");
    define_methods(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
