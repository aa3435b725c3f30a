// The conversation and the run's context as the engine and the LLM clients see them; the
// agent runtime implements both. The engine appends to the session (and may rewrite the task
// message it appended) and adds tools to the context; the clients read both when they render a
// request.
#pragma once

#include <cstddef>
#include <span>

#include "react/context_entries.hpp"
#include "react/engine/llm_tool.hpp"
#include "react/llm_message.hpp"

namespace velm::react {

class ReactSession {
 public:
  virtual ~ReactSession() = default;
  virtual void push(LlmMessage message) = 0;
  // Puts the message in place of the one at `index`, which is below the message count.
  virtual void replace(std::size_t index, LlmMessage message) = 0;
  virtual std::span<const LlmMessage> messages() const = 0;
};

class ReactContext {
 public:
  virtual ~ReactContext() = default;
  // Keeps an earlier tool of the same name instead of the new one.
  virtual void add_tool(LlmTool tool) = 0;
  virtual std::span<const LlmTool> tools() const = 0;
  // Rendered into the system text of each request; a context without them lists none.
  virtual std::span<const Skill> skills() const { return {}; }
  virtual std::span<const Rule> rules() const { return {}; }
  virtual std::span<const Instruction> instructions() const { return {}; }
};

}  // namespace velm::react
