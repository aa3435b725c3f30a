/*
 * Loads one configuration file. load_file_sync checks that the path exists, picks the format from
 * its extension, reads the text and demands well-formed UTF-8, then hands it to parse_text. TOML
 * and YAML go through their converters. JSON text is first checked for depth and only then parsed.
 * Each failure is wrapped in the ConfigError alternative of its format.
 */
#include "config/file_reading.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "common/file_text.hpp"
#include "common/utf8.hpp"
#include "config/config_format.hpp"
#include "config/format_readers.hpp"
#include "config/nesting.hpp"

namespace velm::config {
namespace {

// The whole file as UTF-8 text, or why it was not read.
Result<std::string, std::string> read_text(const std::string& path) {
  auto text = read_regular_file(path);
  if (!text) return err(std::move(text).error().message);
  // Ill-formed text is rejected, not repaired, and the offset of the fault is not reported.
  if (utf8::first_invalid(*text) != std::string_view::npos) return err(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

Result<Json, ConfigError> parse_text(ConfigFormat format, std::string_view text, std::string_view path) {
  switch (format) {
    case ConfigFormat::Toml: {
      auto value = toml_to_json(text, path);
      if (!value) return err(ConfigError{ConfigError::TomlParse{std::move(value).error()}});
      return std::move(value).value();
    }
    case ConfigFormat::Yaml: {
      auto value = yaml_to_json(text);
      if (!value) return err(ConfigError{ConfigError::YamlParse{std::move(value).error()}});
      return std::move(value).value();
    }
    // JSON leaves the switch so that its depth check and parse follow it.
    case ConfigFormat::Json: break;
  }
  // A document nested too deeply is rejected, naming its line, before Json::parse ever sees it.
  if (auto line = json_text_too_deep(text))
    return err(ConfigError{ConfigError::Json{nesting_error(fmt::format("line {}", *line))}});
  try {
    return Json::parse(text);  // trailing blanks only; anything else after the value fails
  } catch (const Json::exception& e) {
    return err(ConfigError{ConfigError::Json{e.what()}});
  }
}

}  // namespace

Result<Json, ConfigError> load_file_sync(std::string_view path_text) {
  const std::string path(path_text);
  std::error_code ec;
  // When the check itself fails (a link loop, a folder that cannot be searched), reading the
  // file reports why.
  if (!std::filesystem::exists(path, ec) && !ec) return err(ConfigError{ConfigError::NotFound{path}});

  const auto format = ConfigFormat::from_path(path);
  // The format is checked before the file is read, so a file with an unknown extension is never
  // opened.
  if (!format) return err(ConfigError{ConfigError::UnsupportedFormat{path}});

  auto text = read_text(path);
  if (!text) {
    // A read failure is both printed and returned as a Load error carrying the path.
    fmt::print(stderr, "Failed to read config file '{}': {}\n", path, text.error());
    return err(ConfigError{ConfigError::Load{fmt::format("Failed to read {}: {}", path, text.error())}});
  }

  auto value = parse_text(*format, *text, path);
  // A parse failure is printed, but the error itself is returned unchanged.
  if (!value) fmt::print(stderr, "Failed to parse config file '{}': {}\n", path, value.error().display());
  return value;
}

}  // namespace velm::config
