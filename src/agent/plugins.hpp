// Plugins: outside code that may rewrite what passes through an agent (the request before each
// LLM call, the reply, each tool call and result, each streamed token). The registry runs them
// as a chain in registration order, each receiving what the previous one produced; an answer
// of nothing means no change from that plugin, and the chain goes on. A plugin that throws is
// skipped with a warning: the value goes on as it was. When no plugin answered, the chain
// answers nothing and the caller keeps its own value untouched.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json.hpp"
#include "react/engine/react_app.hpp"
#include "react/llm/llm_request.hpp"
#include "react/llm/llm_response.hpp"
#include "react/llm/stream_token.hpp"

namespace velm::agent {

namespace asio = boost::asio;

struct LlmRequestWrapper {
  react::Content input;
  std::string model;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> top_k;
  std::optional<std::uint32_t> max_tokens;
  bool api_mode = false;  // set: the Responses wire format
  std::optional<react::llm::ReasoningEffort> reasoning_effort;

  static LlmRequestWrapper from(const react::llm::LlmRequest& request);
  friend bool operator==(const LlmRequestWrapper&, const LlmRequestWrapper&) = default;
};

struct LlmResponseWrapper {
  react::llm::LlmResponse response;
};

struct ToolCallWrapper {
  std::optional<std::string> id;  // left absent: hooks see the call id, plugins do not
  std::string name;
  Json args;
};

struct ToolResultWrapper {
  bool success = true;
  Json result;  // null for a failure
  std::optional<std::string> error;

  static ToolResultWrapper from(const react::ToolOutcome& outcome);
  friend bool operator==(const ToolResultWrapper&, const ToolResultWrapper&) = default;
};

struct StreamTokenWrapper {
  react::llm::StreamToken token;
};

class AgentPlugin {
 public:
  virtual ~AgentPlugin() = default;

  virtual std::string name() const = 0;
  virtual asio::awaitable<std::optional<LlmRequestWrapper>> on_llm_request(LlmRequestWrapper request) = 0;
  virtual asio::awaitable<std::optional<LlmResponseWrapper>> on_llm_response(LlmResponseWrapper response) = 0;
  virtual asio::awaitable<std::optional<ToolCallWrapper>> on_tool_call(ToolCallWrapper call) = 0;
  virtual asio::awaitable<std::optional<ToolResultWrapper>> on_tool_result(ToolResultWrapper result) = 0;
  virtual asio::awaitable<std::optional<StreamTokenWrapper>> on_stream_token(StreamTokenWrapper token) {
    co_return token;
  }
};

// Copies share one list of plugins.
class PluginRegistry {
 public:
  PluginRegistry() : state_(std::make_shared<State>()) {}

  // No duplicate check: a plugin registered twice runs twice.
  void register_plugin(std::shared_ptr<AgentPlugin> plugin);
  std::vector<std::shared_ptr<AgentPlugin>> plugins() const;
  // Read without the lock; callers skip building wrappers when it is 0.
  std::size_t count() const { return state_->count.load(std::memory_order_acquire); }

  asio::awaitable<std::optional<LlmRequestWrapper>> on_llm_request(LlmRequestWrapper value) const;
  asio::awaitable<std::optional<LlmResponseWrapper>> on_llm_response(LlmResponseWrapper value) const;
  asio::awaitable<std::optional<ToolCallWrapper>> on_tool_call(ToolCallWrapper value) const;
  asio::awaitable<std::optional<ToolResultWrapper>> on_tool_result(ToolResultWrapper value) const;
  asio::awaitable<std::optional<StreamTokenWrapper>> on_stream_token(StreamTokenWrapper value) const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<AgentPlugin>> plugins;
    std::atomic<std::size_t> count{0};
  };

  template <class W>
  using Step = asio::awaitable<std::optional<W>> (AgentPlugin::*)(W);
  template <class W>
  asio::awaitable<std::optional<W>> chain(W value, Step<W> step, const char* what) const;

  std::shared_ptr<State> state_;
};

}  // namespace velm::agent
