/*
 * Maps a path to a configuration format by the extension of its last component. last_component
 * trims trailing separators and "." parts the way the file system resolves them. from_path then
 * takes the text after the last dot, and a comparison that ignores case against a small table
 * picks the format.
 */
#include "config/config_format.hpp"

#include <array>
#include <utility>

namespace velm::config {
namespace {

// The last component the way the file system reads the path: trailing separators and "."
// components name the directory before them; ".." names no file at all.
std::optional<std::string_view> last_component(std::string_view path) {
  // Example: "conf/app.toml/./" loses "/", then ".", then "/", leaving "conf/app.toml".
  while (!path.empty()) {
    if (path.back() == '/') {
      path.remove_suffix(1);
    } else if (path == "." || path.ends_with("/.")) {
      path.remove_suffix(1);
    } else {
      break;
    }
  }
  // "", "/" and "." all trim to nothing and name no file.
  if (path.empty()) return std::nullopt;
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  return name;
}

constexpr bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only ASCII capitals are folded, so `lower` must already be lower case.
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// "yaml" and "yml" both map to Yaml.
constexpr std::array<std::pair<std::string_view, ConfigFormat::Value>, 4> kExtensions = {{
    {"toml", ConfigFormat::Toml},
    {"yaml", ConfigFormat::Yaml},
    {"yml", ConfigFormat::Yaml},
    {"json", ConfigFormat::Json},
}};

}  // namespace

std::optional<ConfigFormat> ConfigFormat::from_path(std::string_view path) {
  const auto name = last_component(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  // dot == 0 means the name's only dot leads it, as in ".json", while ".x.json" still reads as
  // json.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const auto extension = name->substr(dot + 1);
  for (const auto& [word, format] : kExtensions) {
    if (equals_ignoring_ascii_case(extension, word)) return ConfigFormat(format);
  }
  return std::nullopt;
}

}  // namespace velm::config
