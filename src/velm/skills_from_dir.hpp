// The work of Agent.register_skills_from_dir, done on the native agent while its holder keeps
// it exclusively: every skill of the directory is registered (replacing skills of the same
// name), then the directory becomes the agent's skills directory.
#pragma once

#include <string>

#include "agent/agent.hpp"
#include "common/result.hpp"

namespace velm::py_bridge {

struct SkillsDirError {
  std::string text;  // "IO error: {}", or the agent's refusal of a skill
  std::string display() const { return text; }
};

Result<void, SkillsDirError> register_skills_from_dir(agent::Agent& agent, const std::string& dir);

}  // namespace velm::py_bridge
