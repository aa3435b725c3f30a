/*
 * Gathers an engine's settings through chained setters, each of which moves its argument in and
 * returns the builder. The tool registry and the process steady clock exist from construction, so
 * tools registered before build land in the registry the engine keeps, and a clock set later
 * replaces the default. build then makes the tool-run manager, starts the cancellation listener on
 * that manager and the registry, adds the cancel tool, and moves everything into a new
 * ReActEngine.
 */
#include "react/engine/engine_builder.hpp"

#include "logging/log.hpp"
#include "react/engine/cancel_tool.hpp"

namespace velm::react {

ReActEngineBuilder::ReActEngineBuilder() : tools_(std::make_shared<ToolRegistry>()), clock_(steady_clock()) {}

ReActEngineBuilder& ReActEngineBuilder::llm(std::unique_ptr<llm::LlmClient> client) {
  llm_ = std::move(client);
  return *this;
}

ReActEngineBuilder& ReActEngineBuilder::model(std::string model) {
  model_ = std::move(model);
  return *this;
}

ReActEngineBuilder& ReActEngineBuilder::agent_name(std::string name) {
  agent_name_ = std::move(name);
  return *this;
}

ReActEngineBuilder& ReActEngineBuilder::app(std::shared_ptr<ReActApp> app) {
  app_ = std::move(app);
  return *this;
}

ReActEngineBuilder& ReActEngineBuilder::resilience(ReActResilience resilience) {
  VELM_DEBUG("react::engine", "[ReActEngine] Resilience enabled: {}", resilience.describe());
  resilience_ = std::move(resilience);
  return *this;
}

ReActEngineBuilder& ReActEngineBuilder::bus(bus::Session session) {
  bus_ = std::move(session);
  return *this;
}

ReActEngineBuilder& ReActEngineBuilder::max_steps(std::size_t steps) {
  max_steps_ = steps;
  return *this;
}

ReActEngineBuilder& ReActEngineBuilder::timeout(std::uint64_t seconds) {
  // Beyond what the clock can count, the limit never comes.
  constexpr auto kLongest = std::chrono::duration_cast<std::chrono::seconds>(Clock::Duration::max());
  // A count at or above the clock's longest span, in whole seconds, is clamped to that span.
  // Larger counts would overflow the signed cast or the later conversion to the clock's finer
  // duration.
  timeout_ = seconds >= static_cast<std::uint64_t>(kLongest.count()) ? kLongest
                                                                      : std::chrono::seconds(static_cast<std::int64_t>(seconds));
  return *this;
}

ReActEngineBuilder& ReActEngineBuilder::tool(ToolVariant tool) {
  tools_->register_tool(std::move(tool));
  return *this;
}

ReActEngineBuilder& ReActEngineBuilder::clock(std::shared_ptr<const Clock> clock) {
  clock_ = std::move(clock);
  return *this;
}

Result<std::shared_ptr<ReActEngine>, BuilderError> ReActEngineBuilder::build() {
  // The builder is emptied before the client check. A failed build therefore also discards what
  // was set, and reuse starts from a fresh registry and clock.
  ReActEngineBuilder parts = std::move(*this);
  *this = ReActEngineBuilder();
  if (!parts.llm_) return err(BuilderError{});
  auto tool_runs = std::make_shared<ToolRunManager>(std::move(parts.agent_name_), std::move(parts.bus_));
  auto listener = CancellationListener::start(tool_runs, parts.tools_);
  // The cancel tool joins after the caller's tools and shares the same manager and registry as the
  // listener.
  parts.tools_->register_tool(make_cancel_tool(tool_runs, parts.tools_));
  // With no app given, a QuietReActApp is used. The skill cache reads ages from the same clock as
  // the engine's waits.
  return std::shared_ptr<ReActEngine>(new ReActEngine(ReActEngine::Parts{
      .model = std::move(parts.model_),
      .app = parts.app_ ? std::move(parts.app_) : std::make_shared<QuietReActApp>(),
      .skill_cache = SkillCache(SkillCache::kDefaultTtl, parts.clock_),
      .resilience = std::move(parts.resilience_),
      .llm = std::move(parts.llm_),
      .tools = std::move(parts.tools_),
      .tool_runs = std::move(tool_runs),
      .listener = std::move(listener),
      .max_steps = parts.max_steps_,
      .timeout = parts.timeout_,
      .telemetry = parts.telemetry_,
      .clock = std::move(parts.clock_),
  }));
}

}  // namespace velm::react
