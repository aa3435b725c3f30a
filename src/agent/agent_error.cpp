/*
 * Texts and conversions for the agent's error values. Each display picks a fixed prefix by
 * alternative and appends the inner message, while the LLM error passes its alternative back to
 * the engine's LlmError to reuse that text. Tool errors do not round-trip: from() wraps any engine
 * error's display text in ExecutionFailed, and to_engine turns that into Failed, never the
 * engine's original alternative.
 */
#include "agent/agent_error.hpp"

#include "common/overloaded.hpp"

namespace velm::agent {

namespace error {

std::string LlmError::display() const {
  return std::visit([](const auto& alternative) { return react::LlmError{alternative}.display(); }, value);
}

ToolError ToolError::from(const react::ToolError& engine_error) {
  return {ExecutionFailed{engine_error.display()}};
}

react::ToolError ToolError::to_engine() const {
  using Engine = react::ToolError;
  return std::visit(Overloaded{
                        [](const NotFound& e) { return Engine{Engine::NotFound{e.name}}; },
                        [](const SchemaMismatch& e) { return Engine{Engine::InvalidInput{e.message}}; },
                        [](const ExecutionFailed& e) { return Engine{Engine::Failed{e.message}}; },
                        [](const Timeout&) { return Engine{Engine::Failed{"timeout"}}; },
                    },
                    value);
}

std::string ToolError::display() const {
  return std::visit(Overloaded{
                        [](const NotFound& e) { return "Tool not found: " + e.name; },
                        [](const SchemaMismatch& e) { return "Schema mismatch: " + e.message; },
                        [](const ExecutionFailed& e) { return "Execution failed: " + e.message; },
                        [](const Timeout&) { return std::string("Tool execution timed out"); },
                    },
                    value);
}

}  // namespace error

std::string AgentError::display() const {
  // The agent level prefixes the inner text once more, so a duplicate tool shows "Tool error:
  // Execution failed: ..." and an engine tool error can carry three nested prefixes.
  return std::visit(Overloaded{
                        [](const Llm& e) { return "LLM error: " + e.error.display(); },
                        [](const Tool& e) { return "Tool error: " + e.error.display(); },
                        [](const Config& e) { return "Configuration error: " + e.message; },
                        [](const Session& e) { return "Session error: " + e.message; },
                        [](const Bus& e) { return "Bus error: " + e.message; },
                        [](const Serialization& e) { return "Serialization error: " + e.message; },
                    },
                    value);
}

}  // namespace velm::agent
