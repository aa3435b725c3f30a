// Collects an engine's parts; `build` makes the engine, its tool-run manager, the cancellation
// listener when there is a bus, and registers "cancel_tool".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bus/session.hpp"
#include "common/result.hpp"
#include "react/engine/engine.hpp"

namespace velm::react {

class ReActEngineBuilder {
 public:
  ReActEngineBuilder();

  ReActEngineBuilder& llm(std::unique_ptr<llm::LlmClient> client);
  ReActEngineBuilder& model(std::string model);
  ReActEngineBuilder& agent_name(std::string name);
  ReActEngineBuilder& app(std::shared_ptr<ReActApp> app);
  // Writes a debug line with the breaker's state and the limiter's room.
  ReActEngineBuilder& resilience(ReActResilience resilience);
  // The agent's bus, of which the engine keeps only the session (bus.session()).
  ReActEngineBuilder& bus(bus::Session session);
  ReActEngineBuilder& max_steps(std::size_t steps);
  ReActEngineBuilder& timeout(std::uint64_t seconds);
  ReActEngineBuilder& tool(ToolVariant tool);
  // The time source of the engine's waits, time-outs and skill ages.
  ReActEngineBuilder& clock(std::shared_ptr<const Clock> clock);

  // Fails with "LLM is required" when no client was given. Leaves the builder empty.
  Result<std::shared_ptr<ReActEngine>, BuilderError> build();

 private:
  std::string model_;
  std::string agent_name_;
  std::shared_ptr<ReActApp> app_;
  std::optional<ReActResilience> resilience_;
  std::shared_ptr<ToolRegistry> tools_;
  std::size_t max_steps_ = 10;
  std::chrono::seconds timeout_{120};
  std::optional<bus::Session> bus_;
  std::unique_ptr<llm::LlmClient> llm_;
  Telemetry telemetry_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace velm::react
