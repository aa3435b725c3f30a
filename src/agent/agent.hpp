// The native agent: everything one configured agent owns between runs. Its tools, skills and
// configuration belong to it alone (copy-on-write with clones); its limiter and breaker, run
// counters, hooks and plugins are shared with its clones; its session and its cached engine and
// context are its own. Operations that change the agent need exclusive access, which its
// holder provides; runs need shared access and may overlap: they then take turns, in the
// order they asked, each working on the whole conversation.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/agent_cells.hpp"
#include "agent/agent_config.hpp"
#include "agent/agent_error.hpp"
#include "agent/agent_stream.hpp"
#include "agent/hooks.hpp"
#include "agent/metrics.hpp"
#include "agent/plugins.hpp"
#include "agent/skills/skill.hpp"
#include "agent/tools/tool_registry.hpp"
#include "bus/session.hpp"
#include "react/engine/resilience.hpp"
#include "react/llm/providers/router.hpp"

namespace velm::agent {

class Agent {
 public:
  // Without rate-limit settings the agent allows 40 LLM calls per 60 s (3 retries, 1 s back-off,
  // waiting for a slot); without breaker settings it opens after 5 failures for 30 s.
  Agent(AgentConfig config, std::shared_ptr<react::llm::providers::LlmProvider> llm);
  Agent(Agent&&) noexcept = default;
  Agent& operator=(Agent&&) noexcept = default;

  // Own copies of the configuration, the skills and the session; shared provider, tools (until
  // either side changes them), limiter and breaker state, counters, hooks, plugins and bus; no
  // cached engine.
  Agent clone() const;

  const AgentConfig& config() const { return config_; }
  const std::shared_ptr<react::llm::providers::LlmProvider>& llm() const { return llm_; }
  const tools::ToolRegistry& tools() const { return *tools_; }
  const std::vector<skills::SkillContent>& skills() const { return skills_; }
  const std::optional<std::string>& skills_dir() const { return skills_dir_; }
  const react::ReActResilience& resilience() const { return resilience_; }
  const std::shared_ptr<MetricsCollector>& metrics() const { return metrics_; }
  // Copies that share the agent's hooks and plugins: registering through them reaches the agent.
  HookRegistry hooks() const { return hooks_; }
  PluginRegistry plugins() const { return plugins_; }
  const std::optional<bus::Session>& bus() const { return bus_; }
  void set_bus(bus::Session session) { bus_ = std::move(session); }

  // Every kind of tool comes in through these two, so a name is taken once whatever holds it:
  // "Execution failed: Tool execution failed: duplicate tool: {}" for a name taken already.
  Result<void, error::ToolError> try_add_tool(std::shared_ptr<react::Tool> tool);
  Result<void, error::ToolError> try_add_async_tool(std::shared_ptr<react::AsyncTool> tool);
  // An MCP server's tool: refused as above, and the refusal is only logged; the name counts as
  // an MCP tool either way.
  void add_mcp_tool(std::shared_ptr<react::AsyncTool> tool);
  void mark_mcp_tool(std::string name);
  // Takes the asynchronous tool of this name out of this agent only; its clones keep theirs.
  void remove_async_tool(std::string_view name);
  // Refuses a skill whose name is no tool name, is a built-in, or is taken by a tool or skill.
  Result<void, AgentError> add_skill(skills::SkillContent skill);
  // What one skills folder (its skill_folder_key) holds now: the skills read from it before
  // go, and each of the batch replaces a skill of its name from elsewhere. All or nothing:
  // refused as add_skill refuses, and for two of the batch sharing a name.
  Result<void, AgentError> register_skills(const std::string& folder, std::vector<skills::SkillContent> batch);
  void set_skills_dir(std::string dir) { skills_dir_ = std::move(dir); }

  // Runs `fn` on the agent's session under its lock; no run holds that lock while it works.
  template <class F>
  decltype(auto) with_session(F&& fn) const {
    std::lock_guard lock(cells_->session_mutex);
    return std::forward<F>(fn)(cells_->session);
  }
  // From the next run on, the conversation keeps at most max_bytes (see bounded_history.hpp), as
  // one that many callers share must; a run whose request the service refused as malformed or
  // too large leaves it as it was.
  void bound_history(std::size_t max_bytes) {
    std::lock_guard lock(cells_->session_mutex);
    cells_->history_bound = max_bytes;
  }
  Result<void, AgentError> save_session(const std::string& path) const;
  // Leaves the session as it was when the file cannot be read.
  Result<void, AgentError> restore_session(const std::string& path) const;

  // Must run on the runtime when the agent has a bus (the engine listens there).
  Result<std::shared_ptr<react::ReActEngine>, AgentError> build_react_engine() const;
  AgentReactContext prepare_context() const;
  // Whether the last successful run left its engine for the next.
  bool has_cached_engine() const;

  // The final answer, with the conversation as history. The agent must outlive the operation.
  asio::awaitable<Result<std::string, AgentError>> react(react::Content task) const;
  // The run's tokens as they come, after the plugins; starts when first polled.
  AgentStream stream(std::string task) const;
  AgentStream stream(react::Content task) const;

 private:
  Agent(AgentConfig config, std::shared_ptr<react::llm::providers::LlmProvider> llm, react::ReActResilience resilience);
  tools::ToolRegistry& own_tools();
  template <class Tool>
  Result<void, error::ToolError> add_unique(std::shared_ptr<Tool> tool,
                                            Result<void, react::ToolError> (tools::ToolRegistry::*add)(std::shared_ptr<Tool>));
  void clear_caches() const;
  react::llm::LlmRequest run_request(react::Content task) const;
  std::pair<std::shared_ptr<react::ReActEngine>, std::shared_ptr<AgentReactContext>> take_cached() const;
  Result<std::pair<std::shared_ptr<react::ReActEngine>, std::shared_ptr<AgentReactContext>>, AgentError> engine_for_run()
      const;

  AgentConfig config_;
  std::shared_ptr<react::llm::providers::LlmProvider> llm_;
  std::shared_ptr<const tools::ToolRegistry> tools_;
  std::vector<skills::SkillContent> skills_;
  std::optional<std::string> skills_dir_;
  react::ReActResilience resilience_;
  std::shared_ptr<MetricsCollector> metrics_;
  HookRegistry hooks_;
  PluginRegistry plugins_;
  std::optional<bus::Session> bus_;
  std::shared_ptr<AgentCells> cells_;
};

}  // namespace velm::agent
