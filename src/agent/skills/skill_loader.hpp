// Skills on disk: a directory with one subdirectory per skill, each holding a "SKILL.md" whose
// front matter (YAML between two lines that read "---") gives the name, description and
// category, and whose remaining text is the skill's instructions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/skills/skill.hpp"
#include "common/result.hpp"

namespace velm::agent::skills {

struct SkillDirError {
  std::string message;  // the operating system's text
  std::string display() const { return "IO error: " + message; }
};

// One skill file read; nothing when the text has no front matter that names the skill.
std::optional<SkillContent> parse_skill_file(std::string_view text, std::string path, std::string skill_dir);

// Every skill of the directory, in the order of the subdirectories' names. Subdirectories
// without a "SKILL.md" that is a regular UTF-8 file with a named front matter are passed over;
// a directory that does not exist holds no skills. A directory or an entry that cannot be
// read, and a skill file that cannot be read or passes kMaxFileBytes, are errors. Names are
// not checked here (see Agent::register_skills).
Result<std::vector<SkillContent>, SkillDirError> load_skills_dir(const std::string& dir);

// The same key for every name of one directory (relative, with "..", through links), under
// which an agent keeps the skills read from it. A directory that is gone keeps the key its
// parent and name give.
std::string skill_folder_key(const std::string& dir);

}  // namespace velm::agent::skills
