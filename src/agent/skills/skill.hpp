// A loaded skill: the front matter of its "SKILL.md" (name, description, category), the
// instructions after it, and where it was read from. Plain values, copied whole.
#pragma once

#include <string>
#include <string_view>

namespace velm::agent::skills {

enum class SkillCategory { Other, Code, Analysis, Data, Testing, Utility };

// Case-insensitive, untrimmed: "code", "analysis", "data", "test" or "testing", "util" or
// "utility"; any other text is Other.
SkillCategory skill_category_from_str(std::string_view text);
// "other", "code", "analysis", "data", "testing", "utility".
std::string_view to_string(SkillCategory category);

struct SkillMetadata {
  std::string name;
  std::string description;
  std::string path;  // the "SKILL.md" file
  SkillCategory category = SkillCategory::Other;
  friend bool operator==(const SkillMetadata&, const SkillMetadata&) = default;
};

struct SkillContent {
  SkillMetadata metadata;
  std::string instructions;  // the text after the front matter, trimmed
  std::string skill_dir;
  std::string folder = {};  // the skills folder it was read from (skill_folder_key), empty for one added alone
  friend bool operator==(const SkillContent&, const SkillContent&) = default;
};

}  // namespace velm::agent::skills
