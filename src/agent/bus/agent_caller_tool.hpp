// An agent served on the bus as one tool of a local agent: the call's arguments pick the RPC
// method, and the tool awaits the remote exchange, so cancelling the call abandons it.
#pragma once

#include <chrono>
#include <string>

#include "agent/agent.hpp"
#include "agent/bus/agent_rpc_client.hpp"
#include "react/engine/tool.hpp"

namespace velm::agent::rpc {

class AgentCallerTool final : public react::AsyncTool {
 public:
  AgentCallerTool(std::string name, AgentRpcClient client) : name_(std::move(name)), client_(std::move(client)) {}

  std::string_view name() const override { return name_; }
  std::string description() const override;
  asio::awaitable<Result<Json, react::ToolError>> run(const Json& call) override;
  Json json_schema() const override { return Json::object(); }
  bool is_cancelable() const override { return false; }
  void cancel(std::string_view) override {}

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
