/*
 * Keeps tools under the name each reports and runs them from a coroutine: sync tools are called in
 * place, async ones are awaited.
 */
#include "react/engine/tool_registry.hpp"

namespace velm::react {

void ToolRegistry::register_tool(ToolVariant tool) {
  // The key is copied before the move because the view from tool_name points into the tool that is
  // about to move into the map.
  std::string key(tool_name(tool));
  tools_.insert_or_assign(std::move(key), std::move(tool));
}

asio::awaitable<Result<Json, ToolError>> ToolRegistry::call(std::string name, const Json& args) const {
  // A copied handle, so the tool runs with no hold on the map.
  std::optional<ToolVariant> tool = tools_.get(name);
  if (!tool) co_return err(ToolError{ToolError::NotFound{std::move(name)}});
  co_return co_await run(std::move(*tool), args);
}

asio::awaitable<Result<Json, ToolError>> ToolRegistry::run(ToolVariant tool, const Json& args) {
  // A sync tool runs to completion on the calling thread before this coroutine continues.
  if (auto* sync = std::get_if<std::shared_ptr<Tool>>(&tool)) co_return (*sync)->run(args);
  co_return co_await std::get<std::shared_ptr<AsyncTool>>(tool)->run(args);
}

}  // namespace velm::react
