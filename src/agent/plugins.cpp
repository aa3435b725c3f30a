/*
 * Converts engine values into plugin wrappers and runs the five hooks through one template,
 * `chain`. Each public `on_*` method calls `chain` with the matching member pointer and a name
 * used in warnings. `register_plugin` keeps the list and the atomic count in step under the
 * state's mutex.
 */
#include "agent/plugins.hpp"

#include <exception>

#include <boost/asio/this_coro.hpp>

#include "logging/log.hpp"

namespace velm::agent {

LlmRequestWrapper LlmRequestWrapper::from(const react::llm::LlmRequest& request) {
  // Only these eight fields of the request reach plugins.
  return {request.input,      request.model,      request.temperature, request.top_p,
          request.top_k,      request.max_tokens, request.api_mode,    request.reasoning_effort};
}

ToolResultWrapper ToolResultWrapper::from(const react::ToolOutcome& outcome) {
  // A success carries its value and no error; a failure carries null JSON and the error's display
  // text, so plugins see a failure only as a string.
  if (outcome) return {true, *outcome, std::nullopt};
  return {false, Json(), outcome.error().display()};
}

void PluginRegistry::register_plugin(std::shared_ptr<AgentPlugin> plugin) {
  std::lock_guard lock(state_->mutex);
  state_->plugins.push_back(std::move(plugin));
  // Set while still locked, right after the push, so `count()` can answer without taking the lock.
  state_->count.store(state_->plugins.size(), std::memory_order_release);
}

std::vector<std::shared_ptr<AgentPlugin>> PluginRegistry::plugins() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy of the list, so a caller can run plugins without holding the lock.
  return state_->plugins;
}

template <class W>
asio::awaitable<std::optional<W>> PluginRegistry::chain(W value, Step<W> step, const char* what) const {
  bool changed = false;
  // The loop runs over that copy, so a plugin registered while this chain is suspended first runs
  // in a later chain.
  for (const auto& plugin : plugins()) {
    W offered = value;  // the plugin owns its copy; a failure leaves `value` as it was
    std::optional<W> answer;
    std::exception_ptr failure;
    try {
      answer = co_await ((*plugin).*step)(std::move(offered));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // If the caller cancelled, the exception is rethrown so the cancellation ends the chain
      // instead of being logged and skipped as a plugin failure.
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(failure);
      std::string reason = "unknown failure";
      // Rethrown once more only to read its message: a std::exception gives what(), anything else
      // keeps "unknown failure".
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        reason = e.what();
      } catch (...) {
      }
      VELM_WARN("agent::agent::plugin", "Plugin '{}' failed in {}, value left unchanged: {}", plugin->name(), what,
                reason);
      continue;
    }
    if (!answer) continue;  // no change from this plugin; the next gets the value as it stands
    value = std::move(*answer);
    changed = true;
  }
  // `changed` counts answers, not differences: a plugin that answers with the value unaltered
  // still makes the chain return it. Example: with A answering nothing, B throwing and C
  // answering, the result is C's answer, built on the original value.
  if (!changed) co_return std::nullopt;
  co_return value;
}

asio::awaitable<std::optional<LlmRequestWrapper>> PluginRegistry::on_llm_request(LlmRequestWrapper value) const {
  // The call through the member pointer is virtual, so each plugin's override runs. The default
  // `on_stream_token` answers with the token unchanged, which counts as an answer.
  return chain(std::move(value), &AgentPlugin::on_llm_request, "on_llm_request");
}
asio::awaitable<std::optional<LlmResponseWrapper>> PluginRegistry::on_llm_response(LlmResponseWrapper value) const {
  return chain(std::move(value), &AgentPlugin::on_llm_response, "on_llm_response");
}
asio::awaitable<std::optional<ToolCallWrapper>> PluginRegistry::on_tool_call(ToolCallWrapper value) const {
  return chain(std::move(value), &AgentPlugin::on_tool_call, "on_tool_call");
}
asio::awaitable<std::optional<ToolResultWrapper>> PluginRegistry::on_tool_result(ToolResultWrapper value) const {
  return chain(std::move(value), &AgentPlugin::on_tool_result, "on_tool_result");
}
asio::awaitable<std::optional<StreamTokenWrapper>> PluginRegistry::on_stream_token(StreamTokenWrapper value) const {
  return chain(std::move(value), &AgentPlugin::on_stream_token, "on_stream_token");
}

}  // namespace velm::agent
