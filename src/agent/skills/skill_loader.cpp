/*
 * `load_skills_dir` lists and sorts the directory's entries. For each subdirectory it reads
 * SKILL.md through `read_skill_text` and hands valid UTF-8 to `parse_skill_file`. That function
 * splits off the front matter with `split_front_matter`, reads it as YAML into JSON and builds the
 * skill. Missing files and entries that are not folders are passed over, while I/O errors stop the
 * whole load. `skill_folder_key` only computes a name for a directory and reads no skills.
 */
#include "agent/skills/skill_loader.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/file_text.hpp"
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
  // White space is trimmed first, so the opening marker may follow blank lines.
  text = react::trim_white_space(text);
  std::size_t line_end = text.find('\n');
  if (!is_marker_line(text.substr(0, line_end))) return std::nullopt;
  // A lone marker with no newline has no lines to search for the closing one.
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::size_t front_start = line_end + 1;
  // Scans line by line after the opening marker. Example: "---\nname: x\n---\nDo it" gives front
  // matter "name: x\n" and rest "Do it".
  for (std::size_t start = front_start; start < text.size();) {
    line_end = text.find('\n', start);
    const std::size_t end = line_end == std::string_view::npos ? text.size() : line_end;
    if (is_marker_line(text.substr(start, end - start))) {
      // A closing marker on the last line leaves the rest empty.
      return Split{text.substr(front_start, start - front_start), end == text.size() ? "" : text.substr(end + 1)};
    }
    start = end + 1;
  }
  // Without a closing marker the text has no front matter.
  return std::nullopt;
}

bool not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// The text of a skill file; nothing when there is none to read (no file, or one that is not a
// regular file, as a folder or a FIFO named SKILL.md); an error when it cannot be read.
Result<std::optional<std::string>, SkillDirError> read_skill_text(const fs::path& path) {
  auto text = read_regular_file(path.string());
  if (text) return std::optional<std::string>(std::move(*text));
  const FileReadError& error = text.error();
  // A SKILL.md that does not exist or is not a regular file counts as none; any other failure is
  // an error with the path in front.
  if (error.kind == FileReadError::Kind::NotRegular || error.os_code == ENOENT)
    return std::optional<std::string>();
  return err(SkillDirError{path.string() + ": " + error.message});
}

std::string text_member(const Json& object, const char* key) {
  auto found = object.find(key);
  // A missing or non-string value reads as empty text, so description and category may be left
  // out.
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::optional<SkillContent> parse_skill_file(std::string_view text, std::string path, std::string skill_dir) {
  auto split = split_front_matter(text);
  if (!split) return std::nullopt;
  auto front = config::yaml_to_json(split->front_matter);
  if (!front || !front->is_object()) return std::nullopt;
  auto name = front->find("name");
  // Only the name is required; a missing or non-string name rejects the file.
  if (name == front->end() || !name->is_string()) return std::nullopt;
  SkillMetadata metadata{name->get<std::string>(), text_member(*front, "description"), std::move(path),
                         skill_category_from_str(text_member(*front, "category"))};
  return SkillContent{std::move(metadata), std::string(react::trim_white_space(split->rest)), std::move(skill_dir)};
}

Result<std::vector<SkillContent>, SkillDirError> load_skills_dir(const std::string& dir) {
  std::error_code ec;
  const fs::path base(dir);
  (void)fs::status(base, ec);
  if (not_found(ec)) return std::vector<SkillContent>{};  // nothing there: no skills
  if (ec) return err(SkillDirError{ec.message()});
  std::vector<fs::path> entries;
  // An error while iterating ends the loop and is reported below instead of being skipped.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return err(SkillDirError{ec.message()});
  // Sorted by full path, which within one directory orders by name, so the result does not depend
  // on the order the system lists the entries in.
  std::sort(entries.begin(), entries.end());

  std::vector<SkillContent> found;
  for (const auto& entry : entries) {
    const bool folder = fs::is_directory(entry, ec);
    // A not-found error, from an entry gone since the listing, leaves `folder` false and the entry
    // is skipped; any other error stops the load.
    if (ec && !not_found(ec)) return err(SkillDirError{entry.string() + ": " + ec.message()});
    if (!folder) continue;
    const fs::path file = entry / "SKILL.md";
    auto text = read_skill_text(file);
    if (!text) return err(std::move(text).error());
    // Invalid UTF-8 passes the skill over, just as a missing file does.
    if (!*text || utf8::first_invalid(**text) != std::string::npos) continue;
    if (auto skill = parse_skill_file(**text, file.string(), entry.string())) found.push_back(std::move(*skill));
  }
  return found;
}

std::string skill_folder_key(const std::string& dir) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(dir, ec);
  // absolute fails when the working directory cannot be read; the name is then returned as given.
  if (ec) return dir;  // no working directory: the name as given
  fs::path key = fs::weakly_canonical(absolute, ec);
  // weakly_canonical resolves links and dots through the part that exists; on an error the lexical
  // form is used instead.
  if (ec) key = absolute.lexically_normal();
  // "skills/" and "skills" are one folder.
  if (!key.has_filename() && key.has_relative_path()) key = key.parent_path();
  return key.string();
}

}  // namespace velm::agent::skills
