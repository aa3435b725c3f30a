/*
 * Decides whether a skill's name may become a tool name: the checks run in a fixed order, and the
 * first that fails refuses the skill with a Config error, so each refusal gives exactly one
 * reason.
 */
#include "agent/skills/skill_name.hpp"

#include <algorithm>
#include <string>

namespace velm::agent::skills {

namespace {

constexpr std::size_t kMaxToolName = 64;

// The text is the name, then the path in parentheses, then the reason: name "grep" at path p gives
// "skill 'grep' (p) has the name of a registered tool".
Err<AgentError> refused(const SkillMetadata& skill, const std::string& why) {
  return err(AgentError{AgentError::Config{"skill '" + skill.name + "' (" + skill.path + ") " + why}});
}

}  // namespace

bool is_tool_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxToolName) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    // Bytes are compared with plain ranges, so locale plays no part, and any non-ASCII byte fails,
    // such as either byte of "é" in UTF-8.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

Result<void, AgentError> check_skill_name(const SkillMetadata& skill, const tools::ToolRegistry& tools,
                                          const std::vector<SkillContent>& loaded) {
  if (skill.name.empty()) return refused(skill, "has no name");
  if (!is_tool_name(skill.name)) {
    return refused(skill, "has a name that is not a tool name: use 1 to 64 letters, digits, '_' or '-'");
  }
  if (skill.name == "load_skill" || skill.name == "cancel_tool") {
    return refused(skill, "has the name of a built-in tool");
  }
  if (tools.contains(skill.name)) return refused(skill, "has the name of a registered tool");
  auto same_name = [&](const SkillContent& other) { return other.metadata.name == skill.name; };
  // The comparison is exact and case-sensitive, so "Notes" and "notes" do not clash.
  if (std::any_of(loaded.begin(), loaded.end(), same_name)) return refused(skill, "has the name of another skill");
  return {};
}

}  // namespace velm::agent::skills
