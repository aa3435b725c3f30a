/*
 * Tests the text of each AgentError variant, which puts its category before the inner LLM or tool
 * error's own text. It also tests the two conversions between the agent's ToolError and the
 * engine's ToolError. Any engine error coming in becomes ExecutionFailed and carries the engine
 * error's whole display text. Going out, the error is mapped by variant, so NotFound does not
 * survive a round trip.
 */
#include "agent/agent_error.hpp"

#include <gtest/gtest.h>

namespace velm::agent {
namespace {

using EngineToolError = react::ToolError;
using error::LlmError;
using error::ToolError;

TEST(AgentErrorText, EveryVariantFillsItsPlaceholder) {
  const struct {
    AgentError error;
    const char* text;
  } kCases[] = {
      {{AgentError::Llm{{LlmError::RateLimited{}}}}, "LLM error: Rate limited"},
      {{AgentError::Llm{{LlmError::Http{"502"}}}}, "LLM error: HTTP error: 502"},
      {{AgentError::Llm{{LlmError::Parse{"eof"}}}}, "LLM error: Parse error: eof"},
      {{AgentError::Llm{{LlmError::Timeout{}}}}, "LLM error: Request timed out"},
      {{AgentError::Llm{{LlmError::ApiKeyMissing{}}}}, "LLM error: API key is missing"},
      {{AgentError::Tool{{ToolError::Timeout{}}}}, "Tool error: Tool execution timed out"},
      {{AgentError::Tool{{ToolError::NotFound{"grep"}}}}, "Tool error: Tool not found: grep"},
      {{AgentError::Tool{{ToolError::SchemaMismatch{"x"}}}}, "Tool error: Schema mismatch: x"},
      {{AgentError::Tool{{ToolError::ExecutionFailed{"x"}}}}, "Tool error: Execution failed: x"},
      {{AgentError::Config{""}}, "Configuration error: "},
      {{AgentError::Session{"ReAct run error: boom"}}, "Session error: ReAct run error: boom"},
      {{AgentError::Bus{"down"}}, "Bus error: down"},
      {{AgentError::Serialization{"bad"}}, "Serialization error: bad"},
  };
  // Even an empty Config message keeps its prefix, colon and trailing space.
  for (const auto& c : kCases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(ToolErrorConversion, FromTheEngineKeepsTheWholeTextAsAFailure) {
  const struct {
    EngineToolError engine;
    const char* text;
  } kCases[] = {
      {{EngineToolError::NotFound{"x"}}, "Execution failed: Tool not found: x"},
      {{EngineToolError::Failed{"duplicate tool: bash"}}, "Execution failed: Tool execution failed: duplicate tool: bash"},
      {{EngineToolError::InvalidInput{"y"}}, "Execution failed: Invalid input: y"},
  };
  for (const auto& c : kCases) {
    // Every engine variant arrives as ExecutionFailed, so its display puts "Execution failed: " in
    // front of the engine's own prefixed text.
    ToolError converted = ToolError::from(c.engine);
    EXPECT_TRUE(std::holds_alternative<ToolError::ExecutionFailed>(converted.value));
    EXPECT_EQ(converted.display(), c.text);
  }
}

TEST(ToolErrorConversion, ToTheEngineByVariant) {
  const struct {
    ToolError agent;
    EngineToolError engine;
  } kCases[] = {
      {{ToolError::NotFound{"t"}}, {EngineToolError::NotFound{"t"}}},
      {{ToolError::SchemaMismatch{"args must be an object"}}, {EngineToolError::InvalidInput{"args must be an object"}}},
      {{ToolError::ExecutionFailed{"e"}}, {EngineToolError::Failed{"e"}}},
      {{ToolError::Timeout{}}, {EngineToolError::Failed{"timeout"}}},
  };
  // SchemaMismatch maps to InvalidInput. Timeout has no engine counterpart and goes out as Failed
  // with the text "timeout".
  for (const auto& c : kCases) EXPECT_EQ(c.agent.to_engine(), c.engine);
}

TEST(ToolErrorConversion, NotFoundThereAndBackIsAFailureNamingTheTool) {
  // NotFound{"x"} comes in as ExecutionFailed holding "Tool not found: x" and goes out as Failed
  // with that text, so the engine no longer sees a missing tool.
  EngineToolError round_trip = ToolError::from({EngineToolError::NotFound{"x"}}).to_engine();
  EXPECT_EQ(round_trip, (EngineToolError{EngineToolError::Failed{"Tool not found: x"}}));
}

}  // namespace
}  // namespace velm::agent
