#include "agent/skills/skill_loader.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/utf8.hpp"
#include "config/format_readers.hpp"
#include "react/engine/final_answer.hpp"

namespace velm::agent::skills {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = "---";

// A marker is a whole line; blanks after it (a "\r" included) do not count.
bool is_marker_line(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line == kMarker;
}

struct Split {
  std::string_view front_matter;
  std::string_view rest;
};

std::optional<Split> split_front_matter(std::string_view text) {
  text = react::trim_white_space(text);
  std::size_t line_end = text.find('\n');
  if (!is_marker_line(text.substr(0, line_end))) return std::nullopt;
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::size_t front_start = line_end + 1;
  for (std::size_t start = front_start; start < text.size();) {
    line_end = text.find('\n', start);
    const std::size_t end = line_end == std::string_view::npos ? text.size() : line_end;
    if (is_marker_line(text.substr(start, end - start))) {
      return Split{text.substr(front_start, start - front_start), end == text.size() ? "" : text.substr(end + 1)};
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::string text_member(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::optional<SkillContent> parse_skill_file(std::string_view text, std::string path, std::string skill_dir) {
  auto split = split_front_matter(text);
  if (!split) return std::nullopt;
  auto front = config::yaml_to_json(split->front_matter);
  if (!front || !front->is_object()) return std::nullopt;
  auto name = front->find("name");
  if (name == front->end() || !name->is_string()) return std::nullopt;
  SkillMetadata metadata{name->get<std::string>(), text_member(*front, "description"), std::move(path),
                         skill_category_from_str(text_member(*front, "category"))};
  return SkillContent{std::move(metadata), std::string(react::trim_white_space(split->rest)), std::move(skill_dir)};
}

Result<std::vector<SkillContent>, SkillDirError> load_skills_dir(const std::string& dir) {
  std::error_code ec;
  const fs::path base(dir);
  (void)fs::status(base, ec);
  if (ec) return std::vector<SkillContent>{};  // nothing there: no skills
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return err(SkillDirError{ec.message()});
  std::sort(entries.begin(), entries.end());

  std::vector<SkillContent> found;
  for (const auto& entry : entries) {
    if (!fs::is_directory(entry, ec)) continue;
    const fs::path file = entry / "SKILL.md";
    auto text = read_text_file(file);
    if (!text || utf8::first_invalid(*text) != std::string::npos) continue;
    if (auto skill = parse_skill_file(*text, file.string(), entry.string())) found.push_back(std::move(*skill));
  }
  return found;
}

}  // namespace velm::agent::skills
