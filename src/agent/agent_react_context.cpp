/*
 * Keeps the context's tool names unique by a linear scan, so the first tool added under a name
 * wins.
 */
#include "agent/agent_react_context.hpp"

#include <algorithm>

namespace velm::agent {

void AgentReactContext::add_tool(react::LlmTool tool) {
  const bool listed = std::any_of(tools_.begin(), tools_.end(), [&](const react::LlmTool& t) { return t.name == tool.name; });
  if (!listed) tools_.push_back(std::move(tool));
}

}  // namespace velm::agent
