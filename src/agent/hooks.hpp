// Hooks: outside code that observes an agent at fixed points of its work and, at some of them,
// may stop it. The registry runs an event's hooks in registration order and condenses their
// answers into one decision; a hook that throws counts as an Error decision, never as a crash.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "react/engine/react_app.hpp"

namespace velm::agent {

namespace asio = boost::asio;
using react::HookDecision;

enum class HookEvent { BeforeToolCall, AfterToolCall, BeforeLlmCall, AfterLlmCall, OnMessage, OnComplete, OnError };

// "before_tool_call", ..., "on_error".
std::string_view to_string(HookEvent event);

struct HookContext {
  std::string agent_id;
  std::map<std::string, std::string> data;

  void set(std::string key, std::string value) { data.insert_or_assign(std::move(key), std::move(value)); }
};

class AgentHook {
 public:
  virtual ~AgentHook() = default;
  // The context stays alive until the returned operation completes.
  virtual asio::awaitable<HookDecision> on_event(HookEvent event, const HookContext& context) = 0;
};

// Copies share one set of hooks.
class HookRegistry {
 public:
  HookRegistry() : state_(std::make_shared<State>()) {}

  // The same hook may be registered more than once and then runs once per registration.
  void register_hook(HookEvent event, std::shared_ptr<AgentHook> hook);
  std::vector<std::shared_ptr<AgentHook>> get_hooks(HookEvent event) const;

  // Continue unless a hook answered Abort (later hooks still run) or Error (the rest are
  // skipped). Hooks registered meanwhile run from the next trigger on.
  asio::awaitable<HookDecision> trigger(HookEvent event, HookContext context) const;
  // Runs trigger and only logs its decision.
  asio::awaitable<void> trigger_all(HookEvent event, HookContext context) const;
  static void log_decision(HookEvent event, const HookDecision& decision);

 private:
  struct State {
    mutable std::mutex mutex;
    std::unordered_map<HookEvent, std::vector<std::shared_ptr<AgentHook>>> hooks;
  };
  std::shared_ptr<State> state_;
};

// Drives a trigger to completion on the calling thread, for synchronous callers. A hook that
// fires hooks synchronously from inside this call gets an Error decision instead of a
// deadlock.
HookDecision block_on_future(asio::awaitable<HookDecision> future);

}  // namespace velm::agent
