/*
 * Adds the Agent's bus methods: making served agents or Python-served tools into the agent's
 * tools, making an RPC client for a served agent, and serving a copy of the agent. Each Python
 * method converts and checks its arguments at call time, then hands to_asyncio a coroutine
 * together with a callback that turns the result into a Python object or raises it. Every
 * coroutine awaits its bus session first and only then takes the agent's mutex, for a section with
 * no await in it, so the lock is never held across a suspension.
 */
#include "velm/py_agent_bus.hpp"

#include <chrono>
#include <optional>

#include "agent/bus/agent_caller_tool.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/py_agent_callable_server.hpp"
#include "velm/py_agent_rpc_client.hpp"
#include "velm/py_args.hpp"
#include "velm/py_bus.hpp"
#include "velm/session_from_bus.hpp"

namespace velm::py_bridge {
namespace {

using agent::rpc::AgentCallableServer;
using agent::rpc::AgentRpcClient;
using Millis = std::chrono::milliseconds;

// A time-out in seconds, given or the agent's own.
Millis request_timeout(const agent::Agent& agent, std::optional<double> seconds) {
  // Fractions of a millisecond are truncated, e.g. 2.5 s gives 2500 ms and 0.0015 s gives 1 ms.
  if (seconds) return Millis(static_cast<std::int64_t>(*seconds * 1000.0));
  // With no time-out given, the agent's configured timeout_secs is used in whole seconds, read by
  // the caller under the agent's mutex.
  return std::chrono::seconds(agent.config().timeout_secs);
}

// None means the agent's own time-out. The negated comparison also rejects NaN, and the upper
// bound of 1e9 s keeps the product of 1000 within a signed 64-bit count of milliseconds.
std::optional<double> optional_seconds(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  const double seconds = require_f32(value, name);
  if (!(seconds > 0) || seconds > 1e9) throw py::value_error(std::string(name) + " must be a positive number of seconds");
  return seconds;
}

asio::awaitable<AgentRpcClient> client_for(std::shared_ptr<LockedAgent> shared, std::shared_ptr<LockedBus> bus,
                                           std::string endpoint, std::optional<double> timeout) {
  // The session is awaited before the mutex is taken, because the mutex must not be held across a
  // co_await.
  auto sessioning = session_from_bus(std::move(bus));
  velm::bus::Session session = co_await std::move(sessioning);
  // The lock is held only to read the agent's time-out, and only while the client is built.
  std::lock_guard lock(shared->mutex);
  co_return AgentRpcClient::over_bus(std::move(endpoint), std::move(session), request_timeout(shared->agent, timeout));
}

asio::awaitable<Result<void, agent::error::ToolError>> remote_tool(std::shared_ptr<LockedAgent> shared,
                                                                  std::shared_ptr<LockedBus> bus, std::string tool_name,
                                                                  std::string endpoint) {
  auto sessioning = session_from_bus(std::move(bus));
  velm::bus::Session session = co_await std::move(sessioning);
  // The tool goes into the shared agent under its lock, so copies taken for later runs include it.
  std::lock_guard lock(shared->mutex);
  co_return agent::rpc::add_remote_agent_tool(shared->agent, std::move(tool_name), std::move(endpoint),
                                              std::move(session));
}

asio::awaitable<Result<std::unique_ptr<AgentCallableServer>, agent::AgentError>> serve_copy(
    std::shared_ptr<LockedAgent> shared, std::shared_ptr<LockedBus> bus, std::string endpoint,
    agent::rpc::ServingOptions options) {
  auto sessioning = session_from_bus(std::move(bus));
  velm::bus::Session session = co_await std::move(sessioning);
  // The clone is taken in its own scope so the mutex is released before the server is built and
  // started. The served copy keeps the session and settings it had at this moment.
  std::optional<agent::Agent> copy;
  {
    std::lock_guard lock(shared->mutex);
    copy.emplace(shared->agent.clone());
  }
  auto server = std::make_unique<AgentCallableServer>(std::move(endpoint), std::move(session), std::move(*copy), options);
  // On a failed start the server is destroyed here and the error is returned. On success,
  // ownership passes to wrap_agent_callable_server.
  if (auto started = server->start(); !started) co_return err(std::move(started).error());
  co_return std::move(server);
}

// A failed registration is raised through to_py_runtime_error; success resolves to None.
py::object none_or_raise(Result<void, agent::error::ToolError> added) {
  if (!added) to_py_runtime_error(added.error()).raise();
  return py::none();
}

// The endpoint of a tool served under a server endpoint: a leading "zenoh/" is dropped once.
std::string python_tool_endpoint(std::string_view server_endpoint, std::string_view tool_name) {
  // Examples: "zenoh/tools" with "echo" gives "tools/echo", "zenoh/zenoh/x" gives "zenoh/x/echo",
  // and "svc" gives "svc/echo".
  constexpr std::string_view kPrefix = "zenoh/";
  if (server_endpoint.substr(0, kPrefix.size()) == kPrefix) server_endpoint.remove_prefix(kPrefix.size());
  return std::string(server_endpoint) + "/" + std::string(tool_name);
}

}  // namespace

void define_remote_tool_methods(py::class_<PyAgent>& cls) {
  cls.def(
      "add_remote_agent_tool",
      [](const PyAgent& self, py::handle tool_name, py::handle endpoint, py::handle bus) {
        // Both strings are converted before the task starts, so wrong types raise from the call
        // itself.
        std::string name = require_str(tool_name, "tool_name");
        std::string at = require_str(endpoint, "endpoint");
        return to_asyncio(remote_tool(self.shared, require_bus(bus, "bus"), std::move(name), std::move(at)),
                          &none_or_raise);
      },
      py::arg("tool_name"), py::arg("endpoint"), py::arg("bus"),
      "add_remote_agent_tool($self, tool_name, endpoint, bus)\n--\n\n");
  cls.def(
      "add_python_tool",
      [](const PyAgent& self, py::handle tool_name, py::handle server_endpoint, py::handle bus) {
        std::string name = require_str(tool_name, "tool_name");
        // The only difference from add_remote_agent_tool is this endpoint derivation; both
        // register through remote_tool.
        std::string at = python_tool_endpoint(require_str(server_endpoint, "server_endpoint"), name);
        return to_asyncio(remote_tool(self.shared, require_bus(bus, "bus"), std::move(name), std::move(at)),
                          &none_or_raise);
      },
      py::arg("tool_name"), py::arg("server_endpoint"), py::arg("bus"),
      "add_python_tool($self, tool_name, server_endpoint, bus)\n--\n\n");
}

void define_serving_methods(py::class_<PyAgent>& cls) {
  cls.def(
      "rpc_client",
      [](const PyAgent& self, py::handle endpoint, py::handle bus, py::handle timeout) {
        std::string at = require_str(endpoint, "endpoint");
        // Checked at call time, so a bad time-out raises ValueError before any task starts.
        auto bounded = optional_seconds(timeout, "timeout");
        return to_asyncio(client_for(self.shared, require_bus(bus, "bus"), std::move(at), bounded),
                          &wrap_agent_rpc_client);
      },
      py::arg("endpoint"), py::arg("bus"), py::kw_only(), py::arg("timeout") = py::none(),
      "rpc_client($self, endpoint, bus, *, timeout=None)\n--\n\n");
  cls.def(
      "as_callable_server",
      [](const PyAgent& self, py::handle endpoint, py::handle bus, py::handle expose_shell,
         py::handle max_history_bytes) {
        std::string at = require_str(endpoint, "endpoint");
        // The Python default for max_history_bytes comes from a default-constructed
        // ServingOptions; the value is converted by require_u64.
        agent::rpc::ServingOptions options{.expose_shell = require_bool(expose_shell, "expose_shell")};
        options.max_history_bytes = require_u64(max_history_bytes, "max_history_bytes");
        // result_to_asyncio is used because serve_copy yields a Result whose error side must be
        // raised rather than wrapped.
        return result_to_asyncio(serve_copy(self.shared, require_bus(bus, "bus"), std::move(at), options),
                                 &wrap_agent_callable_server);
      },
      py::arg("endpoint"), py::arg("bus"), py::kw_only(), py::arg("expose_shell") = false,
      py::arg("max_history_bytes") = agent::rpc::ServingOptions{}.max_history_bytes,
      "as_callable_server($self, endpoint, bus, *, expose_shell=False, max_history_bytes=16777216)\n--\n\n");
}

}  // namespace velm::py_bridge
