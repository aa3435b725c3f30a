// An agent over a scripted LLM client, with a journal of its hooks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "agent_test_support.hpp"
#include "react/engine/clock.hpp"
#include "react/engine/scripted_llm.hpp"

namespace velm::agent::testing {

using react::testing::Script;
using react::testing::ScriptedLlm;
using react::testing::Step;

// Registers the scripted client as the provider's openai vendor, timed by the steady clock. The
// script is shared, so the rig keeps a handle to the same steps the agent consumes.
inline std::shared_ptr<react::llm::providers::LlmProvider> scripted_provider(std::shared_ptr<Script> script) {
  auto provider = std::make_shared<react::llm::providers::LlmProvider>();
  provider->register_vendor("openai", std::make_shared<ScriptedLlm>(std::move(script), react::steady_clock()));
  return provider;
}

// A minimal config: a name, model "m", and the persona "persona" that later shows up in the system
// message.
inline AgentConfig test_config(std::string name = "bot") {
  AgentConfig config;
  config.name = std::move(name);
  config.model = "m";
  config.system_prompt = "persona";
  return config;
}

struct AgentRig {
  // script is declared before agent, so it already exists when the agent's provider is built from
  // it.
  explicit AgentRig(std::vector<Step> steps, AgentConfig config = test_config())
      : script(std::make_shared<Script>(std::move(steps))), agent(std::move(config), scripted_provider(script)) {}

  // Records every event of the agent's hooks, answering `answer` for `event`.
  void watch(HookEvent event, HookDecision answer = HookDecision{}) {
    // Every watched event writes to the rig's one journal, so the lines of different events
    // interleave in the order the hooks ran.
    agent.hooks().register_hook(event, std::make_shared<ScriptedHook>("h", answer, journal));
  }
  // Watches seven events, each hook answering the default HookDecision.
  void watch_all() {
    for (auto event : {HookEvent::BeforeToolCall, HookEvent::AfterToolCall, HookEvent::BeforeLlmCall,
                       HookEvent::AfterLlmCall, HookEvent::OnMessage, HookEvent::OnComplete, HookEvent::OnError}) {
      watch(event);
    }
  }
  std::vector<react::LlmMessage> messages() const {
    // The history is copied out inside with_session, so no reference into the session outlives the
    // call.
    return agent.with_session([](const AgentSession& s) { return react::LlmMessage::to_vec(s.messages()); });
  }

  std::shared_ptr<Script> script;
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  Agent agent;
};

inline asio::awaitable<std::vector<AgentStreamItem>> drain(AgentStream stream) {
  std::vector<AgentStreamItem> items;
  while (auto item = co_await stream.next()) items.push_back(std::move(*item));
  co_return items;
}

// "text:..", "call:name", "done", "error:<display>" and so on.
inline std::string describe(const AgentStreamItem& item) {
  // An error item is described by its display, so a rate limit reads "error:LLM error: Rate
  // limited".
  if (!item) return "error:" + item.error().display();
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, react::llm::StreamToken::Text>) return "text:" + t.text;
        else if constexpr (std::is_same_v<T, react::llm::StreamToken::ToolCall>) return "call:" + t.name;
        else if constexpr (std::is_same_v<T, react::llm::StreamToken::Usage>) return "usage";
        else if constexpr (std::is_same_v<T, react::llm::StreamToken::Done>) return "done";
        else return "other";
      },
      item->value);
}

inline std::vector<std::string> describe_all(const std::vector<AgentStreamItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(describe(item));
  return out;
}

}  // namespace velm::agent::testing
