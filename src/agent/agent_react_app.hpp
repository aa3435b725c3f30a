// The engine's callbacks for an agent: each runs the agent's plugin chain where the engine lets
// a value change, applies what the chain gives, and triggers the matching hook event. The
// decisions of the LLM-call and tool hooks go back to the engine; the others are dropped.
#pragma once

#include <string>

#include "agent/hooks.hpp"
#include "agent/plugins.hpp"
#include "react/engine/react_app.hpp"

namespace velm::agent {

class AgentReActApp final : public react::ReActApp {
 public:
  AgentReActApp(std::string agent_name, HookRegistry hooks, PluginRegistry plugins)
      : agent_name_(std::move(agent_name)), hooks_(std::move(hooks)), plugins_(std::move(plugins)) {}

  asio::awaitable<HookDecision> before_llm_call(react::llm::LlmRequest& request) override;
  asio::awaitable<void> after_llm_response(react::llm::LlmResponse& response) override;
  asio::awaitable<void> after_llm_response_step(const std::string& text, bool had_tool_call) override;
  asio::awaitable<HookDecision> before_tool_call(const std::string& name, const std::string& call_id,
                                                 Json& args) override;
  asio::awaitable<HookDecision> after_tool_result(const std::string& name, const std::string& call_id,
                                                  react::ToolOutcome& result) override;
  asio::awaitable<void> on_thought(const std::string& text) override;
  asio::awaitable<void> on_final_answer(const std::string& text) override;

 private:
  HookContext context() const { return HookContext{agent_name_, {}}; }

  std::string agent_name_;
  HookRegistry hooks_;
  PluginRegistry plugins_;
};

}  // namespace velm::agent
