#include "agent/agent_react_app.hpp"

#include "react/engine/json_text.hpp"

namespace velm::agent {

asio::awaitable<HookDecision> AgentReActApp::before_llm_call(react::llm::LlmRequest& request) {
  if (plugins_.count() > 0) {
    if (auto changed = co_await plugins_.on_llm_request(LlmRequestWrapper::from(request))) {
      // The wire format and the reasoning effort stay the agent's own.
      request.input = std::move(changed->input);
      request.model = std::move(changed->model);
      request.temperature = changed->temperature;
      request.top_p = changed->top_p;
      request.top_k = changed->top_k;
      request.max_tokens = changed->max_tokens;
    }
  }
  HookContext ctx = context();
  ctx.set("model", request.model);
  co_return co_await hooks_.trigger(HookEvent::BeforeLlmCall, std::move(ctx));
}

asio::awaitable<void> AgentReActApp::after_llm_response(react::llm::LlmResponse& response) {
  if (plugins_.count() > 0) {
    // Built apart: a braced temporary inside a co_await expression is destroyed twice by g++ 12.
    LlmResponseWrapper offered{response};
    if (auto changed = co_await plugins_.on_llm_response(std::move(offered))) {
      response = std::move(changed->response);
    }
  }
  HookContext ctx = context();
  ctx.set("response_type", "react");
  co_await hooks_.trigger(HookEvent::AfterLlmCall, std::move(ctx));
}

asio::awaitable<void> AgentReActApp::after_llm_response_step(const std::string& text, bool had_tool_call) {
  HookContext ctx = context();
  ctx.set("response_type", "stream");
  ctx.set("response_text", text);
  ctx.set("had_tool_call", had_tool_call ? "true" : "false");
  co_await hooks_.trigger(HookEvent::AfterLlmCall, std::move(ctx));
}

asio::awaitable<HookDecision> AgentReActApp::before_tool_call(const std::string& name, const std::string& call_id,
                                                              Json& args) {
  if (plugins_.count() > 0) {
    // The engine runs the tool it named under the call id it gave; only the arguments change.
    ToolCallWrapper offered{std::nullopt, name, args};
    if (auto changed = co_await plugins_.on_tool_call(std::move(offered))) {
      args = std::move(changed->args);
    }
  }
  HookContext ctx = context();
  ctx.set("tool_name", name);
  ctx.set("call_id", call_id);
  ctx.set("tool_args", react::compact_json(args));
  co_return co_await hooks_.trigger(HookEvent::BeforeToolCall, std::move(ctx));
}

asio::awaitable<HookDecision> AgentReActApp::after_tool_result(const std::string& name, const std::string& call_id,
                                                               react::ToolOutcome& result) {
  // Hooks see the result as the tool produced it, whatever the plugins make of it.
  std::string produced = result ? react::compact_json(*result) : std::string();
  if (plugins_.count() > 0) {
    const ToolResultWrapper offered = ToolResultWrapper::from(result);
    ToolResultWrapper passed = offered;
    auto changed = co_await plugins_.on_tool_result(std::move(passed));
    // A result handed back as it came keeps its own outcome: a failure stays the failure it was
    // instead of becoming a new tool error around its own text.
    if (changed && *changed != offered) {
      if (changed->success) {
        result = std::move(changed->result);
      } else {
        result = err(react::ReactError{react::ReactError::ToolError{changed->error.value_or("Plugin error")}});
      }
    }
  }
  HookContext ctx = context();
  ctx.set("tool_name", name);
  ctx.set("call_id", call_id);
  ctx.set("tool_result", std::move(produced));
  co_return co_await hooks_.trigger(HookEvent::AfterToolCall, std::move(ctx));
}

asio::awaitable<void> AgentReActApp::on_thought(const std::string& text) {
  HookContext ctx = context();
  ctx.set("thought", text);
  co_await hooks_.trigger(HookEvent::OnMessage, std::move(ctx));
}

asio::awaitable<void> AgentReActApp::on_final_answer(const std::string& text) {
  HookContext ctx = context();
  ctx.set("answer", text);
  co_await hooks_.trigger(HookEvent::OnComplete, std::move(ctx));
}

}  // namespace velm::agent
