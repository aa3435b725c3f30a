// An agent served on the bus as one synchronous tool of a local agent: the call's arguments
// pick the RPC method, and the tool waits for the remote exchange to finish.
#pragma once

#include <chrono>
#include <string>

#include "agent/agent.hpp"
#include "agent/bus/agent_rpc_client.hpp"
#include "react/engine/tool.hpp"

namespace velm::agent::rpc {

class AgentCallerTool final : public react::Tool {
 public:
  AgentCallerTool(std::string name, AgentRpcClient client) : name_(std::move(name)), client_(std::move(client)) {}

  std::string_view name() const override { return name_; }
  std::string description() const override;
  // Blocks its thread for the exchange; on a runtime worker it keeps running the runtime's
  // other work while it waits, so waiting tools never starve the exchanges they wait for.
  Result<Json, react::ToolError> run(const Json& args) override;

  // The method that arguments of this shape ask for.
  static std::string choose_method(const Json& args);

 private:
  asio::awaitable<Result<Json, react::ToolError>> exchange(std::string method, Json args) const;

  std::string name_;
  AgentRpcClient client_;
};

// Registers the agent served on `endpoint` as the tool `tool_name`, its requests bounded by
// the agent's time-out.
Result<void, error::ToolError> add_remote_agent_tool(Agent& agent, std::string tool_name, std::string endpoint,
                                                     velm::bus::Session session);

}  // namespace velm::agent::rpc
