// One tool of an MCP server as an agent tool, known to the agent under "{namespace}_{tool}".
// A call is one "tools/call" request that the caller awaits on the runtime, so no worker is
// held while the server works, however many calls are in flight; each call gives up after
// the agent's per-call time-out. All adapters of one server share its client, and the last
// of them releases it (and stops a server process it started).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/mcp/mcp_client.hpp"
#include "react/engine/tool.hpp"

namespace velm::agent::mcp {

class McpToolAdapter final : public react::AsyncTool {
 public:
  McpToolAdapter(std::string name_space, ToolDefinition tool, std::shared_ptr<McpClient> client,
                 std::chrono::milliseconds call_timeout);

  // The time-out of one call for an agent configured with `timeout_secs`, as its engine counts it.
  static std::chrono::milliseconds call_timeout_of(std::uint64_t timeout_secs);

  std::string_view name() const override { return name_; }
  const std::string& tool_name() const { return tool_.name; }
  std::string description() const override { return tool_.description; }
  std::string category() const override { return "builtin"; }
  // The server's result as it answered, or Failed with the client's error text. The arguments
  // are sent as given, whatever JSON they are.
  asio::awaitable<Result<Json, react::ToolError>> run(const Json& args) override;
  // The schema the server listed (null when it listed none).
  Json json_schema() const override { return tool_.input_schema; }
  // A call in flight runs to its end or its time-out.
  bool is_cancelable() const override { return false; }
  void cancel(std::string_view /*call_id*/) override {}

 private:
  const std::string name_;
  const ToolDefinition tool_;
  const std::shared_ptr<McpClient> client_;
  const std::chrono::milliseconds call_timeout_;
};

}  // namespace velm::agent::mcp
