/*
 * Loads a directory's skills, registers them with the agent and records the directory only when
 * both succeed; either failure returns its display text.
 */
#include "velm/skills_from_dir.hpp"

#include "agent/skills/skill_loader.hpp"

namespace velm::py_bridge {

Result<void, SkillsDirError> register_skills_from_dir(agent::Agent& agent, const std::string& dir) {
  auto skills = agent::skills::load_skills_dir(dir);
  if (!skills) return err(SkillsDirError{skills.error().display()});
  if (auto added = agent.register_skills(std::move(*skills)); !added) return err(SkillsDirError{added.error().display()});
  agent.set_skills_dir(dir);
  return {};
}

}  // namespace velm::py_bridge
