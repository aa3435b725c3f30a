// The agent's data: construction, copies, tools and skills, session files.
#include "agent/agent.hpp"

#include <algorithm>

#include "agent/session_file.hpp"
#include "agent/skills/skill_name.hpp"
#include "logging/log.hpp"
#include "react/engine/clock.hpp"

namespace velm::agent {

namespace {

// Log target for the warnings below.
constexpr std::string_view kTarget = "agent::agent::agentic";

// Missing rate-limit or breaker sections fall back to their default configs. The limiter and the
// breaker share one steady clock, and duration_cast truncates the cooldown to the clock's unit.
react::ReActResilience resilience_for(const AgentConfig& config) {
  const RateLimitConfig limit = config.rate_limit.value_or(RateLimitConfig{});
  const CircuitBreakerConfig breaker = config.circuit_breaker.value_or(CircuitBreakerConfig{});
  const react::RateLimitSettings settings{limit.window, limit.retry_backoff, limit.capacity, limit.max_retries,
                                          limit.auto_wait};
  auto clock = react::steady_clock();
  return react::ReActResilience{
      settings, react::RateLimiter(settings, clock),
      react::CircuitBreaker(breaker.max_failures, std::chrono::duration_cast<react::Clock::Duration>(breaker.cooldown),
                            clock)};
}

// Wraps a Failed react error naming the tool and converts it to the agent's tool error type.
error::ToolError duplicate_tool(std::string_view name) {
  return error::ToolError::from(react::ToolError{react::ToolError::Failed{"duplicate tool: " + std::string(name)}});
}

}  // namespace

// Delegates with a default resilience, then replaces it. It reads config_ here because config was
// moved away during delegation.
Agent::Agent(AgentConfig config, std::shared_ptr<react::llm::providers::LlmProvider> llm)
    : Agent(std::move(config), std::move(llm), react::ReActResilience{}) {
  resilience_ = resilience_for(config_);
}

Agent::Agent(AgentConfig config, std::shared_ptr<react::llm::providers::LlmProvider> llm,
             react::ReActResilience resilience)
    : config_(std::move(config)),
      llm_(std::move(llm)),
      tools_(std::make_shared<const tools::ToolRegistry>()),
      resilience_(std::move(resilience)),
      metrics_(std::make_shared<MetricsCollector>()),
      cells_(std::make_shared<AgentCells>()) {}

// The copy shares the tool registry (copied on first change), skills, metrics, hooks, plugins and
// bus. Its session cells are a new object built from this agent's current session, so later turns
// on either agent stay apart.
Agent Agent::clone() const {
  Agent copy(config_, llm_, resilience_);
  copy.tools_ = tools_;
  copy.skills_ = skills_;
  copy.skills_dir_ = skills_dir_;
  copy.metrics_ = metrics_;
  copy.hooks_ = hooks_;
  copy.plugins_ = plugins_;
  copy.bus_ = bus_;
  with_session([&](const AgentSession& session) { copy.cells_ = std::make_shared<AgentCells>(session); });
  return copy;
}

tools::ToolRegistry& Agent::own_tools() {
  // Clones share the registry until one of them changes it.
  if (tools_.use_count() > 1) tools_ = std::make_shared<const tools::ToolRegistry>(*tools_);
  return const_cast<tools::ToolRegistry&>(*tools_);
}

// Drops the cached engine and context so that the next run rebuilds them with the current tools
// and skills. Each mutex is released before the next is taken, so the two are never held together.
void Agent::clear_caches() const {
  {
    std::lock_guard engine_lock(cells_->engine_mutex);
    cells_->engine.reset();
  }
  std::lock_guard context_lock(cells_->context_mutex);
  cells_->context.reset();
}

// The member pointer picks synchronous or async registration, so both public adders share the
// duplicate check and cache clearing.
template <class Tool>
Result<void, error::ToolError> Agent::add_unique(
    std::shared_ptr<Tool> tool, Result<void, react::ToolError> (tools::ToolRegistry::*add)(std::shared_ptr<Tool>)) {
  // Checked before the copy: a refusal leaves a shared registry shared.
  if (tools_->contains(tool->name())) return err(duplicate_tool(tool->name()));
  // The registry may still refuse the tool; its error is converted and returned, and the caches
  // are kept.
  if (auto added = (own_tools().*add)(std::move(tool)); !added) return err(error::ToolError::from(added.error()));
  clear_caches();
  return {};
}

Result<void, error::ToolError> Agent::try_add_tool(std::shared_ptr<react::Tool> tool) {
  return add_unique(std::move(tool), &tools::ToolRegistry::register_tool);
}

Result<void, error::ToolError> Agent::try_add_async_tool(std::shared_ptr<react::AsyncTool> tool) {
  return add_unique(std::move(tool), &tools::ToolRegistry::register_async);
}

// A failed registration, such as a duplicate name, is only logged, and the name is still marked as
// MCP. The name is copied first because the tool is moved away.
void Agent::add_mcp_tool(std::shared_ptr<react::AsyncTool> tool) {
  std::string name(tool->name());
  if (auto added = try_add_async_tool(std::move(tool)); !added) {
    VELM_WARN(kTarget, "Failed to register tool: {}", added.error().display());
  }
  mark_mcp_tool(std::move(name));
}

void Agent::mark_mcp_tool(std::string name) {
  // Already marked: returns without copying a shared registry.
  if (tools_->mcp_tools().contains(name)) return;
  own_tools().mark_mcp_tool(std::move(name));
}

void Agent::remove_async_tool(std::string_view name) {
  // An unknown name changes nothing, and the registry and caches stay as they are.
  if (!tools_->get_async(name)) return;
  own_tools().remove_async(name);
  clear_caches();
}

Result<void, AgentError> Agent::add_skill(skills::SkillContent skill) {
  // Refused if the name clashes with the tools or with the skills already held.
  if (auto allowed = skills::check_skill_name(skill.metadata, *tools_, skills_); !allowed) return allowed;
  skills_.push_back(std::move(skill));
  clear_caches();
  return {};
}

// All or nothing: a bad name returns before skills_ changes. The batch is checked against the
// tools and against itself but not against held skills, because it replaces whatever this folder
// held before.
Result<void, AgentError> Agent::register_skills(const std::string& folder, std::vector<skills::SkillContent> batch) {
  std::vector<skills::SkillContent> checked;
  checked.reserve(batch.size());
  for (auto& skill : batch) {
    if (auto allowed = skills::check_skill_name(skill.metadata, *tools_, checked); !allowed) return allowed;
    skill.folder = folder;
    checked.push_back(std::move(skill));
  }
  // For example, if folder "a" held x and y and the batch is x and z, both old entries go before x
  // and z are added.
  std::erase_if(skills_, [&](const skills::SkillContent& held) { return held.folder == folder; });
  for (auto& skill : checked) {
    auto same = std::find_if(skills_.begin(), skills_.end(),
                             [&](const skills::SkillContent& held) { return held.metadata.name == skill.metadata.name; });
    // A same-named skill from another folder is overwritten in place and takes this folder.
    if (same != skills_.end()) {
      *same = std::move(skill);
    } else {
      skills_.push_back(std::move(skill));
    }
  }
  clear_caches();
  return {};
}

Result<void, AgentError> Agent::save_session(const std::string& path) const {
  return with_session([&](const AgentSession& session) { return write_session_file(path, session.state()); });
}

// On a read failure the session is left as it was; otherwise the whole session is replaced by the
// restored state.
Result<void, AgentError> Agent::restore_session(const std::string& path) const {
  return with_session([&](AgentSession& session) -> Result<void, AgentError> {
    auto state = read_session_file(path);
    if (!state) return err(std::move(state).error());
    session = AgentSession(std::move(*state));
    return {};
  });
}

}  // namespace velm::agent
