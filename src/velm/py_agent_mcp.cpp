/*
 * Connects an agent to MCP servers and lists its tools for Python. A server is spawned as a child
 * process or reached over HTTP. The asyncio task then performs the handshake and tool listing
 * under a deadline, without the agent's lock, and adds one adapter per tool in a single hold of
 * the lock. Each adapter holds the client shared and has a per-call time-out derived from the
 * agent's timeout_secs. The listing methods collect name and description pairs under the lock: the
 * asynchronous ones build a Python list of dicts afterwards, and list_mcp_prompts returns names
 * synchronously.
 */
#include "velm/py_agent_mcp.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/mcp/mcp_client.hpp"
#include "agent/mcp/mcp_tool_adapter.hpp"
#include "react/engine/deadline.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_agent_tools.hpp"
#include "velm/py_args.hpp"

namespace velm::py_bridge {
namespace {

using agent::mcp::McpClient;
using agent::mcp::McpResult;
using agent::mcp::McpToolAdapter;

asio::awaitable<McpResult<std::vector<agent::mcp::ToolDefinition>>> handshake_and_tools(McpClient& client) {
  // The listing is requested only after a successful initialize; a failed handshake returns its
  // error directly.
  if (auto handshake = co_await client.initialize(); !handshake) co_return err(std::move(handshake).error());
  co_return co_await client.list_tools();
}

// The handshake and the listing run off the agent's lock, together bounded by the agent's
// time-out; the tools are then added in one hold of it, so a run's copy of the agent has all of
// the server's tools or none. The client stays alive only through the tools that were added.
asio::awaitable<McpResult<void>> add_server_tools(std::shared_ptr<LockedAgent> shared, std::string name_space,
                                                  std::shared_ptr<McpClient> client, std::chrono::milliseconds timeout) {
  std::shared_ptr<const react::Clock> clock = react::steady_clock();
  // within yields an empty outer result when the deadline passes first. That case becomes an
  // initialization failure naming the time-out in whole seconds, e.g. 60000 ms reads "longer than
  // 60 s".
  auto listed = co_await react::within(*clock, react::Clock::later(clock->now(), timeout), handshake_and_tools(*client));
  if (!listed) {
    co_return err(agent::mcp::McpError::initialization_failed(
        fmt::format("the handshake and the tool listing took longer than {} s",
                    std::chrono::duration_cast<std::chrono::seconds>(timeout).count())));
  }
  auto& tools = *listed;
  if (!tools) co_return err(std::move(tools).error());
  std::lock_guard lock(shared->mutex);
  // The per-call time-out is computed from the configuration current at this point, under the
  // lock, not from the deadline used for the handshake.
  const auto call_timeout = McpToolAdapter::call_timeout_of(shared->agent.config().timeout_secs);
  for (auto& tool : *tools) {
    // Each adapter gets its own copy of the namespace and a share of the client, which lives as
    // long as any of these adapters.
    shared->agent.add_mcp_tool(std::make_shared<McpToolAdapter>(name_space, std::move(tool), client, call_timeout));
  }
  co_return McpResult<void>{};
}

asio::awaitable<McpResult<void>> add_spawned_server(std::shared_ptr<LockedAgent> shared, std::string name_space,
                                                    std::string command, std::vector<std::string> args,
                                                    std::chrono::milliseconds timeout) {
  // A failed spawn returns its error before any tool is added.
  auto client = co_await McpClient::spawn(std::move(command), std::move(args));
  if (!client) co_return err(std::move(client).error());
  co_return co_await add_server_tools(std::move(shared), std::move(name_space), std::move(*client), timeout);
}

// Reads timeout_secs under a brief hold of the lock on the calling thread; the conversion itself
// runs after the lock is released.
std::chrono::milliseconds timeout_of(const PyAgent& self) {
  return McpToolAdapter::call_timeout_of(self.with_agent([](const agent::Agent& a) { return a.config().timeout_secs; }));
}

py::object resolved_none(McpResult<void> added) {
  if (!added) to_py_runtime_error(added.error()).raise();
  return py::none();
}

struct ToolEntry {
  std::string name;
  std::string description;
};

template <class Keep>
std::vector<ToolEntry> entries_of(const agent::Agent& agent, Keep keep) {
  std::vector<ToolEntry> entries;
  for_each_listed_tool(agent, [&](std::string_view name, const auto& tool) {
    if (keep(agent, name)) entries.push_back({std::string(name), tool.description()});
  });
  return entries;
}

// A name counts as an MCP tool only if the agent's MCP tool table holds it.
bool is_mcp_tool(const agent::Agent& agent, std::string_view name) { return agent.tools().mcp_tools().contains(name); }

template <class Keep>
asio::awaitable<std::vector<ToolEntry>> collect_entries(std::shared_ptr<LockedAgent> shared, Keep keep) {
  // The lock is held for the whole collection, which contains no await, and is released when the
  // coroutine returns.
  std::lock_guard lock(shared->mutex);
  co_return entries_of(shared->agent, keep);
}

// Collected under the agent's lock in the task; the Python list is built after it is released.
template <class Keep>
py::object entries_to_asyncio(std::shared_ptr<LockedAgent> shared, Keep keep) {
  // The JSON array of description and name objects is turned into Python objects by json_to_py in
  // the callback.
  return to_asyncio(collect_entries(std::move(shared), std::move(keep)), [](std::vector<ToolEntry> entries) -> py::object {
    Json listed = Json::array();
    for (auto& entry : entries) {
      listed.push_back(Json{{"description", std::move(entry.description)}, {"name", std::move(entry.name)}});
    }
    return json_to_py(listed);
  });
}

}  // namespace

py::object add_mcp_server(const PyAgent& self, py::handle name_space, py::handle command, py::handle args) {
  std::string prefix = require_str(name_space, "namespace");
  std::string program = require_str(command, "command");
  std::vector<std::string> arguments = require_str_sequence(args, "args");
  return to_asyncio(
      add_spawned_server(self.shared, std::move(prefix), std::move(program), std::move(arguments), timeout_of(self)),
      &resolved_none);
}

py::object add_mcp_server_http(const PyAgent& self, py::handle name_space, py::handle url) {
  std::string prefix = require_str(name_space, "namespace");
  // Unlike spawn, connect_http is called synchronously at call time; the handshake still happens
  // in the task.
  auto client = McpClient::connect_http(require_str(url, "url"));
  return to_asyncio(add_server_tools(self.shared, std::move(prefix), std::move(client), timeout_of(self)),
                    &resolved_none);
}

py::object list_mcp_tools(const PyAgent& self) { return entries_to_asyncio(self.shared, &is_mcp_tool); }

py::object list_mcp_resources(const PyAgent& self, py::handle name_space) {
  // The filter is a name prefix over every listed tool, not only MCP ones: namespace "fs" matches
  // "fs_read".
  std::string prefix = require_str(name_space, "namespace") + "_";
  return entries_to_asyncio(self.shared, [prefix = std::move(prefix)](const agent::Agent&, std::string_view name) {
    return name.starts_with(prefix);
  });
}

// Synchronous: it collects under the lock on the calling thread and returns only the names of the
// MCP tools.
py::list list_mcp_prompts(const PyAgent& self) {
  const auto entries = self.with_agent([](const agent::Agent& a) { return entries_of(a, &is_mcp_tool); });
  py::list names;
  for (const auto& entry : entries) names.append(py::str(entry.name));
  return names;
}

}  // namespace velm::py_bridge
