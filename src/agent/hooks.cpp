/*
 * Implements the hook registry: registration and lookup under a shared mutex, a trigger that runs
 * an event's hooks one after another and folds their decisions into one, and a blocking driver for
 * synchronous callers. trigger works on a copy of the hook list, so the lock is never held across
 * a co_await, and hooks registered during a run take effect next time. A thrown exception becomes
 * an Error decision unless the coroutine has been cancelled, in which case it propagates.
 */
#include "agent/hooks.hpp"

#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "logging/log.hpp"

namespace velm::agent {

namespace {

// Log target for the messages of log_decision.
constexpr std::string_view kTarget = "agent::agent::hooks";

// Any cancellation type other than none counts as cancelled.
bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

}  // namespace

// The final return covers values outside the enumerators.
std::string_view to_string(HookEvent event) {
  switch (event) {
    case HookEvent::BeforeToolCall: return "before_tool_call";
    case HookEvent::AfterToolCall: return "after_tool_call";
    case HookEvent::BeforeLlmCall: return "before_llm_call";
    case HookEvent::AfterLlmCall: return "after_llm_call";
    case HookEvent::OnMessage: return "on_message";
    case HookEvent::OnComplete: return "on_complete";
    case HookEvent::OnError: return "on_error";
  }
  return "unknown";
}

void HookRegistry::register_hook(HookEvent event, std::shared_ptr<AgentHook> hook) {
  std::lock_guard lock(state_->mutex);
  state_->hooks[event].push_back(std::move(hook));
}

// Returns a copy taken under the lock, so callers iterate without holding it.
std::vector<std::shared_ptr<AgentHook>> HookRegistry::get_hooks(HookEvent event) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->hooks.find(event);
  return found == state_->hooks.end() ? std::vector<std::shared_ptr<AgentHook>>{} : found->second;
}

// The running decision starts default-constructed. An Error returns at once and skips the
// remaining hooks. An Abort is stored and the loop continues, so the last Abort seen is returned;
// a later non-Abort answer does not clear it.
asio::awaitable<HookDecision> HookRegistry::trigger(HookEvent event, HookContext context) const {
  HookDecision running{};
  for (const auto& hook : get_hooks(event)) {
    HookDecision decision{};
    // The exception is only captured here: co_await is not allowed inside a catch handler, and the
    // cancellation check below needs one.
    std::exception_ptr failure;
    try {
      // The context lives in this coroutine frame for the whole await, which meets the lifetime
      // the hook interface promises.
      decision = co_await hook->on_event(event, context);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // A cancelled run stays cancelled; anything else the hook threw is its own failure.
      if (cancelled(co_await asio::this_coro::cancellation_state)) std::rethrow_exception(failure);
      co_return HookDecision{HookDecision::Error{fmt::format("hook panicked while handling event '{}'", to_string(event))}};
    }
    if (std::holds_alternative<HookDecision::Error>(decision.value)) co_return decision;
    if (std::holds_alternative<HookDecision::Abort>(decision.value)) running = decision;
  }
  co_return running;
}

asio::awaitable<void> HookRegistry::trigger_all(HookEvent event, HookContext context) const {
  log_decision(event, co_await trigger(event, std::move(context)));
}

void HookRegistry::log_decision(HookEvent event, const HookDecision& decision) {
  if (std::holds_alternative<HookDecision::Abort>(decision.value)) {
    VELM_DEBUG(kTarget, "Hook trigger returned Abort during trigger_all for event '{}'", to_string(event));
  } else if (const auto* error = std::get_if<HookDecision::Error>(&decision.value)) {
    VELM_WARN(kTarget, "Hook trigger returned Error during trigger_all for event '{}': {}", to_string(event),
              error->message);
  }
}

// A thread_local flag detects re-entry on the same thread. Reset clears it on every way out of the
// function. Each call runs the trigger on a fresh io_context until that context has no work left.
HookDecision block_on_future(asio::awaitable<HookDecision> future) {
  thread_local bool driving = false;
  if (driving) return {HookDecision::Error{"hook executor re-entered: a hook fired hooks synchronously"}};
  driving = true;
  struct Reset {
    ~Reset() { driving = false; }
  } reset;
  asio::io_context local;
  std::optional<HookDecision> outcome;
  // The handler writes to outcome by reference; outcome outlives it because local.run() returns
  // before this function does. Any exception becomes "hook trigger failed".
  asio::co_spawn(local, std::move(future), [&outcome](std::exception_ptr failure, HookDecision decision) {
    outcome = failure ? HookDecision{HookDecision::Error{"hook trigger failed"}} : std::move(decision);
  });
  local.run();
  // If run returns without the completion handler having fired, outcome is still empty and the
  // result is an Error.
  return outcome.value_or(HookDecision{HookDecision::Error{"hook trigger did not complete"}});
}

}  // namespace velm::agent
