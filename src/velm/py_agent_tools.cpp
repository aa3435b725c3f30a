/*
 * Registers local tools on the shared agent: a Python tool wrapped in an adapter, or a shell tool
 * built from a name and options. Registration runs in coroutines that are returned to Python as
 * awaitables. Each registration holds the agent's mutex only for try_add_async_tool, and a refused
 * addition fails the awaitable with RuntimeError. list_tools gives the names of the listed tools.
 */
#include "velm/py_agent_tools.hpp"

#include "agent/tools/bash_tool.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/py_args.hpp"
#include "velm/py_python_tool.hpp"

namespace velm::py_bridge {
namespace {

using agent::error::ToolError;

asio::awaitable<Result<std::string, ToolError>> register_tool(std::shared_ptr<LockedAgent> shared,
                                                             std::shared_ptr<react::AsyncTool> tool) {
  // The name is copied before the tool is moved into the registry, because the awaitable's result
  // reports it afterward.
  std::string name(tool->name());
  Result<void, ToolError> added;
  {
    // The inner scope releases the mutex before the coroutine completes, so it is never held while
    // the result is handed back.
    std::lock_guard lock(shared->mutex);
    added = shared->agent.try_add_async_tool(std::move(tool));
  }
  if (!added) co_return err(std::move(added).error());
  co_return name;
}

asio::awaitable<Result<void, ToolError>> register_shell(std::shared_ptr<LockedAgent> shared, std::string name,
                                                        agent::tools::BashToolOptions options) {
  auto tool = agent::tools::BashTool::create(std::move(name), std::move(options));
  // A failed BashTool::create is returned before the mutex is taken.
  if (!tool) co_return err(std::move(tool).error());
  std::lock_guard lock(shared->mutex);
  co_return shared->agent.try_add_async_tool(std::move(*tool));
}

}  // namespace

py::object add_tool(const PyAgent& self, py::handle tool) {
  auto adapter = python_tool_adapter(require_python_tool(tool, "tool"));
  return result_to_asyncio(register_tool(self.shared, std::move(adapter)),
                           [](std::string name) -> py::object { return py::str(name); });
}

py::object add_bash_tool(const PyAgent& self, py::handle name, py::handle workspace_root) {
  agent::tools::BashToolOptions options;
  std::string tool_name = require_str(name, "name");
  // None leaves workspace_root at the default in BashToolOptions.
  if (!workspace_root.is_none()) options.workspace_root = require_str(workspace_root, "workspace_root");
  return to_asyncio(register_shell(self.shared, std::move(tool_name), std::move(options)),
                    [](Result<void, ToolError> added) -> py::object {
                      if (!added) to_py_runtime_error(added.error()).raise();
                      return py::none();
                    });
}

py::list list_tools(const PyAgent& self) {
  const auto names = self.with_agent([](const agent::Agent& a) {
    std::vector<std::string> listed;
    // for_each_listed_tool skips Python tool adapters, so tools added with add_tool are not listed
    // here.
    for_each_listed_tool(a, [&](std::string_view name, const auto&) { listed.emplace_back(name); });
    return listed;
  });
  py::list out;
  for (const auto& n : names) out.append(py::str(n));
  return out;
}

}  // namespace velm::py_bridge
