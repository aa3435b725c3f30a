// A streamed run of an agent: the engine's tokens after the agent's plugins, and its errors
// after the on_error hooks. The run takes its turn and the conversation at the first poll and
// puts the conversation back before its last item, or, when the stream is dropped early, as
// soon as the engine has stopped.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/agent_cells.hpp"
#include "agent/agent_error.hpp"
#include "agent/hooks.hpp"
#include "agent/plugins.hpp"
#include "react/llm/stream_token.hpp"

namespace velm::agent {

using AgentStreamItem = Result<react::llm::StreamToken, AgentError>;

// What a streamed run needs of its agent, taken when the stream is made.
struct StreamParts {
  std::shared_ptr<AgentCells> cells;
  std::shared_ptr<react::ReActEngine> engine;
  std::shared_ptr<AgentReactContext> context;
  HookRegistry hooks;
  PluginRegistry plugins;
  std::string agent_name;
  react::llm::LlmRequest request;
  std::string persona;
};

class AgentStream {
 public:
  explicit AgentStream(StreamParts parts);
  // A stream that yields the error once and ends.
  explicit AgentStream(AgentError failure);
  AgentStream(AgentStream&&) noexcept;
  AgentStream& operator=(AgentStream&&) noexcept;
  ~AgentStream();

  // The next item; nothing once the run has ended. One caller at a time.
  asio::awaitable<std::optional<AgentStreamItem>> next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velm::agent
