#include "agent/mcp/mcp_tool_adapter.hpp"

#include <fmt/format.h>

#include "react/engine/call_id_argument.hpp"

namespace velm::agent::mcp {

McpToolAdapter::McpToolAdapter(std::string name_space, ToolDefinition tool, std::shared_ptr<McpClient> client,
                               std::chrono::milliseconds call_timeout)
    : name_(fmt::format("{}_{}", name_space, tool.name)),
      tool_(std::move(tool)),
      client_(std::move(client)),
      call_timeout_(call_timeout) {}

std::chrono::milliseconds McpToolAdapter::call_timeout_of(std::uint64_t timeout_secs) {
  // Beyond what the timer's clock can count, the limit never comes.
  constexpr auto kLongest = std::chrono::duration_cast<std::chrono::seconds>(McpClient::Clock::duration::max());
  if (timeout_secs >= static_cast<std::uint64_t>(kLongest.count())) return kLongest;
  return std::chrono::seconds(static_cast<std::int64_t>(timeout_secs));
}

asio::awaitable<Result<Json, react::ToolError>> McpToolAdapter::run(const Json& args) {
  // The call holds the client itself: the adapter may be released while it runs.
  std::shared_ptr<McpClient> client = client_;
  auto outcome = co_await client->call_tool(tool_.name, react::without_call_id(args), call_timeout_);
  if (!outcome) co_return err(react::ToolError{react::ToolError::Failed{outcome.error().display()}});
  co_return std::move(*outcome);
}

}  // namespace velm::agent::mcp
