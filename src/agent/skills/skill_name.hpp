// Every skill becomes a tool of its own name, so a skill may only take a name that a tool could
// have and that no tool, built-in or other skill holds already: a skill never replaces a tool.
#pragma once

#include <string_view>
#include <vector>

#include "agent/agent_error.hpp"
#include "agent/skills/skill.hpp"
#include "agent/tools/tool_registry.hpp"
#include "common/result.hpp"

namespace velm::agent::skills {

// Letters, digits, '_' and '-', 1 to 64 of them: what LLM services accept as a function name.
bool is_tool_name(std::string_view name);

// Refuses, as a configuration error naming the skill's file, a skill whose name is not a tool
// name, is "load_skill" or "cancel_tool", or is held by a tool or an already loaded skill.
Result<void, AgentError> check_skill_name(const SkillMetadata& skill, const tools::ToolRegistry& tools,
                                          const std::vector<SkillContent>& loaded);

}  // namespace velm::agent::skills
