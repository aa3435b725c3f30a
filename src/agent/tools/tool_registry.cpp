/*
 * Keeps the agent's tools in two name-keyed maps plus a schema cache, and runs a single call.
 * start_call finds the tool, checks the arguments against its cached schema and builds a coroutine
 * that owns the tool and the arguments. bounded then races that coroutine against a steady-clock
 * deadline. Synchronous tools go to the blocking pool, and asynchronous ones are awaited directly.
 * Registration fills the cache, and schema_of refills entries that a copy or a removal left empty.
 */
#include "agent/tools/tool_registry.hpp"

#include <optional>
#include <utility>

#include "agent/tools/validator.hpp"
#include "common/runtime.hpp"
#include "react/engine/deadline.hpp"

namespace velm::agent::tools {

namespace {

using react::ToolError;
using ToolResult = Result<Json, ToolError>;

Err<ToolError> failed(std::string message) { return err(ToolError{ToolError::Failed{std::move(message)}}); }

// Checks only object schemas; a schema of another type (or none) lets any arguments through.
Result<void, ToolError> check_arguments(const Json& schema, const Json& args) {
  // The type defaults to "object": a schema that is not a JSON object, or has no string "type",
  // still goes to validate_object, and only a string type other than "object", such as "array",
  // skips the check.
  std::string type = "object";
  if (schema.is_object()) {
    if (auto found = schema.find("type"); found != schema.end() && found->is_string()) type = found->get<std::string>();
  }
  if (type != "object") return {};
  if (auto checked = validator::validate_object(schema, args); !checked) return err(checked.error().to_engine());
  return {};
}

asio::awaitable<ToolResult> run_async_tool(std::shared_ptr<react::AsyncTool> tool, Json args) {
  co_return co_await tool->run(args);
}

asio::awaitable<ToolResult> run_sync_tool(std::shared_ptr<react::Tool> tool, Json args) {
  // The job owns copies of the tool and the arguments, so a call that outlives the wait still has
  // both.
  auto job = [tool = std::move(tool), args = std::move(args)] { return tool->run(args); };
  BlockingOutcome<ToolResult> outcome = co_await run_blocking(std::move(job));
  // The pool's own failure text becomes a Failed error.
  if (!outcome) co_return failed(std::move(outcome).error());
  co_return std::move(*outcome);
}

asio::awaitable<ToolResult> bounded(Result<asio::awaitable<ToolResult>, ToolError> call,
                                    react::Clock::Duration timeout) {
  // A call that never started, such as an unknown tool or bad arguments, is returned at once
  // without starting the clock.
  if (!call) co_return err(std::move(call).error());
  std::shared_ptr<const react::Clock> clock = react::steady_clock();
  auto outcome = co_await react::within(*clock, react::Clock::later(clock->now(), timeout), std::move(*call));
  if (!outcome) co_return err(error::ToolError{error::ToolError::Timeout{}}.to_engine());
  co_return std::move(*outcome);
}

}  // namespace

ToolRegistry::ToolRegistry(const ToolRegistry& other)
    : tools_(other.tools_), async_tools_(other.async_tools_), mcp_tools_(other.mcp_tools_) {}

template <class Tool>
Result<void, ToolError> ToolRegistry::add(std::map<std::string, std::shared_ptr<Tool>, std::less<>>& into,
                                          std::shared_ptr<Tool> tool) {
  std::string name(tool->name());
  // Checked across both maps before anything is stored, so a refused tool leaves the schema cache
  // untouched.
  if (contains(name)) return failed("duplicate tool: " + name);
  schemas_.insert_or_assign(name, tool->json_schema());
  into.emplace(std::move(name), std::move(tool));
  return {};
}

Result<void, ToolError> ToolRegistry::register_tool(std::shared_ptr<react::Tool> tool) {
  return add(tools_, std::move(tool));
}

Result<void, ToolError> ToolRegistry::register_async(std::shared_ptr<react::AsyncTool> tool) {
  return add(async_tools_, std::move(tool));
}

void ToolRegistry::remove_async(std::string_view name) {
  if (auto found = async_tools_.find(name); found != async_tools_.end()) async_tools_.erase(found);
  // The schema is removed even when no asynchronous tool had this name. For a synchronous tool of
  // that name, schema_of fetches the schema again on its next call, and a tool later registered
  // under the name stores its own schema.
  schemas_.remove(name);
}

std::shared_ptr<react::AsyncTool> ToolRegistry::get_async(std::string_view name) const {
  auto found = async_tools_.find(name);
  return found == async_tools_.end() ? nullptr : found->second;
}

std::vector<std::string> ToolRegistry::async_tool_names() const {
  std::vector<std::string> names;
  names.reserve(async_tools_.size());
  for (const auto& entry : async_tools_) names.push_back(entry.first);
  return names;
}

std::vector<react::LlmTool> ToolRegistry::sync_tool_listing() const {
  std::vector<react::LlmTool> listing;
  listing.reserve(tools_.size());
  // Each schema is read from the tool, not from the cache.
  for (const auto& [name, tool] : tools_) listing.push_back({name, tool->description(), tool->json_schema()});
  return listing;
}

bool ToolRegistry::contains(std::string_view name) const {
  return tools_.find(name) != tools_.end() || async_tools_.find(name) != async_tools_.end();
}

Json ToolRegistry::schema_of(const std::string& name, const auto& tool) const {
  // A miss, as after a copy or a removal, asks the tool and stores its answer for later calls.
  if (std::optional<Json> cached = schemas_.get(name)) return std::move(*cached);
  Json schema = tool->json_schema();
  schemas_.insert_or_assign(name, schema);
  return schema;
}

Result<asio::awaitable<ToolResult>, ToolError> ToolRegistry::start_call(std::string_view name, Json args) const {
  std::string key(name);
  // Asynchronous tools are looked up first. Registration keeps names unique across both maps, so
  // at most one of the two lookups can succeed.
  if (auto found = async_tools_.find(key); found != async_tools_.end()) {
    if (auto checked = check_arguments(schema_of(key, found->second), args); !checked) {
      return err(checked.error());
    }
    return run_async_tool(found->second, std::move(args));
  }
  if (auto found = tools_.find(key); found != tools_.end()) {
    if (auto checked = check_arguments(schema_of(key, found->second), args); !checked) {
      return err(checked.error());
    }
    return run_sync_tool(found->second, std::move(args));
  }
  return err(ToolError{ToolError::NotFound{std::move(key)}});
}

asio::awaitable<ToolResult> ToolRegistry::execute(std::string_view name, Json args,
                                                  react::Clock::Duration timeout) const {
  // Looked up now, so the operation does not read the registry once it runs.
  return bounded(start_call(name, std::move(args)), timeout);
}

}  // namespace velm::agent::tools
