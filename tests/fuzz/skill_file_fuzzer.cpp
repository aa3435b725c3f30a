// SKILL.md files: the front matter between marker lines read as YAML. Reading never crashes,
// and a skill's instructions are a trimmed part of the file's text.
#include <cstdlib>

#include "agent/skills/skill_loader.hpp"
#include "common/utf8.hpp"
#include "read_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = velm::fuzz::as_text(data, size);
  // The loader passes over a file that is not UTF-8 before parsing it.
  if (velm::utf8::first_invalid(text) != std::string_view::npos) return 0;
  auto skill = velm::agent::skills::parse_skill_file(text, "SKILL.md", ".");
  if (skill && text.find(skill->instructions) == std::string_view::npos) std::abort();
  return 0;
}
