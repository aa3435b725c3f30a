// The agent's own tools: synchronous and asynchronous ones by exact name, their parameter
// schemas, and the names of those that came from MCP servers. The engine assembly lists and
// wraps them for each run; `execute` runs one call outside a run (a call that came over the bus).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "react/engine/clock.hpp"
#include "react/engine/concurrent_map.hpp"
#include "react/engine/llm_tool.hpp"
#include "react/engine/tool.hpp"

namespace velm::agent::tools {

namespace asio = boost::asio;

class ToolRegistry {
 public:
  ToolRegistry() = default;
  // Shares the tools themselves; the schema cache starts empty and refills on demand.
  ToolRegistry(const ToolRegistry& other);
  ToolRegistry& operator=(const ToolRegistry&) = delete;

  // Both refuse a name already held by a tool of either kind ("duplicate tool: {}"): the model
  // is offered one tool per name.
  Result<void, react::ToolError> register_tool(std::shared_ptr<react::Tool> tool);
  Result<void, react::ToolError> register_async(std::shared_ptr<react::AsyncTool> tool);

  // Takes the asynchronous tool of this name out, when there is one.
  void remove_async(std::string_view name);

  std::shared_ptr<react::AsyncTool> get_async(std::string_view name) const;
  std::vector<std::string> async_tool_names() const;
  // Name order, so the model sees the tools in the same order on every run.
  const std::map<std::string, std::shared_ptr<react::Tool>, std::less<>>& sync_tools() const { return tools_; }
  // The synchronous tools as offered to the model: name, description, schema.
  std::vector<react::LlmTool> sync_tool_listing() const;
  // Whether a tool of either kind holds the name.
  bool contains(std::string_view name) const;

  void mark_mcp_tool(std::string name) { mcp_tools_.insert(std::move(name)); }
  const std::set<std::string, std::less<>>& mcp_tools() const { return mcp_tools_; }

  // Runs one call of the tool with exactly this name. The arguments are checked against the tool's schema first. An
  // asynchronous tool runs on the calling executor, a synchronous one (it blocks) on the
  // blocking pool. The wait ends after `timeout` with Failed("timeout"); a synchronous tool
  // that is still busy then finishes in the background and its result is dropped. The
  // operation holds its own references: the registry may go away before it completes.
  asio::awaitable<Result<Json, react::ToolError>> execute(std::string_view name, Json args,
                                                          react::Clock::Duration timeout) const;

 private:
  template <class Tool>
  Result<void, react::ToolError> add(std::map<std::string, std::shared_ptr<Tool>, std::less<>>& into,
                                     std::shared_ptr<Tool> tool);
  Json schema_of(const std::string& name, const auto& tool) const;
  // The checked call, not yet started; or why it cannot run.
  Result<asio::awaitable<Result<Json, react::ToolError>>, react::ToolError> start_call(std::string_view name,
                                                                                       Json args) const;

  std::map<std::string, std::shared_ptr<react::Tool>, std::less<>> tools_;
  std::map<std::string, std::shared_ptr<react::AsyncTool>, std::less<>> async_tools_;
  mutable react::ConcurrentMap<Json> schemas_;  // parameter schemas by name
  std::set<std::string, std::less<>> mcp_tools_;
};

}  // namespace velm::agent::tools
