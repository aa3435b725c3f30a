/*
 * Converts skill categories to and from text. Parsing folds ASCII case and accepts two spellings
 * each for testing and utility. `to_string` gives only the long spelling, so "test" reads back as
 * "testing".
 */
#include "agent/skills/skill.hpp"

#include <string>

namespace velm::agent::skills {

SkillCategory skill_category_from_str(std::string_view text) {
  // ASCII lower-casing suffices: no other character lower-cases into one of these words.
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "code") return SkillCategory::Code;
  if (lower == "analysis") return SkillCategory::Analysis;
  if (lower == "data") return SkillCategory::Data;
  if (lower == "test" || lower == "testing") return SkillCategory::Testing;
  if (lower == "util" || lower == "utility") return SkillCategory::Utility;
  return SkillCategory::Other;
}

std::string_view to_string(SkillCategory category) {
  switch (category) {
    case SkillCategory::Code: return "code";
    case SkillCategory::Analysis: return "analysis";
    case SkillCategory::Data: return "data";
    case SkillCategory::Testing: return "testing";
    case SkillCategory::Utility: return "utility";
    // Other falls through to the return after the switch, which also answers for any value outside
    // the enumerators.
    case SkillCategory::Other: break;
  }
  return "other";
}

}  // namespace velm::agent::skills
