/*
 * Loads one configuration source into JSON and records the result in the metadata. A directory
 * source lists the entries that are regular files, have valid UTF-8 names and have a format
 * ConfigFormat::from_path recognises. It sorts them, loads each one, and deep-merges them in that
 * order.
 */
#include "config/source_loading.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/debug_text.hpp"
#include "common/utf8.hpp"
#include "config/config_format.hpp"
#include "config/file_reading.hpp"
#include "config/merge.hpp"
#include "common/overloaded.hpp"
#include "logging/log.hpp"

namespace velm::config {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "config::loader";

// Entry errors skip the entry; a listing that breaks off ends the list where it is.
Result<std::vector<std::string>, ConfigError> config_files_in(std::string_view directory) {
  std::error_code ec;
  fs::directory_iterator entries(fs::path(directory), ec);
  if (ec) return err(ConfigError{ConfigError::Io{ec.message()}});
  std::vector<std::string> files;
  // An error from increment ends the loop but keeps the files found so far. Each entry has its own
  // entry_ec, so a failed stat only skips that entry and is logged.
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    const auto& path = entries->path().native();
    std::error_code entry_ec;
    const bool utf8_name = utf8::first_invalid(path) == std::string::npos;
    if (fs::is_regular_file(path, entry_ec) && utf8_name && ConfigFormat::from_path(path)) files.push_back(path);
    if (entry_ec) {
      VELM_DEBUG(kTarget, "跳过文件 {}: {}", debug_quoted(path), ConfigError{ConfigError::Io{entry_ec.message()}}.display());
    }
  }
  // Sorting makes the merge order independent of the order the filesystem lists the entries in.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

Result<Json, ConfigError> load_directory_sync(std::string_view path) {
  auto files = config_files_in(path);
  if (!files) return err(std::move(files).error());
  // Starting from an empty object means a directory with no usable files yields {}.
  Json merged = Json::object();
  for (const auto& file : *files) {
    auto value = load_file_sync(file);
    if (!value) {
      VELM_DEBUG(kTarget, "跳过文件 {}: {}", debug_quoted(file), value.error().display());
      continue;
    }
    // Later paths win on conflicting keys: a.json with {"x":1} and b.toml with {"x":2} give
    // {"x":2}.
    merged = deep_merge_json(std::move(merged), *value);
  }
  return merged;
}

Result<Json, ConfigError> load_source_sync(const ConfigSource& source, ConfigMetadata& metadata) {
  auto value = std::visit(
      Overloaded{
          [&](const ConfigSource::File& file) -> Result<Json, ConfigError> {
            auto loaded = load_file_sync(file.path);
            if (loaded) {
              // The format is set only on success and only when the path names a known format;
              // otherwise the record keeps its previous format.
              if (auto format = ConfigFormat::from_path(file.path)) metadata.format = format;
            }
            return loaded;
          },
          [&](const ConfigSource::Directory& directory) {
            metadata.format.reset();
            return load_directory_sync(directory.path);
          },
          [&](const ConfigSource::Inline& inline_value) -> Result<Json, ConfigError> { return inline_value.value; },
          [&](const ConfigSource::Custom& custom) -> Result<Json, ConfigError> {
            metadata.format.reset();
            auto loaded = (*custom.load)();
            if (!loaded) return err(ConfigError{ConfigError::Custom{std::move(loaded).error()}});
            return std::move(loaded).value();
          },
      },
      source.kind);
  // A failed load leaves the sources list unchanged.
  if (value) metadata.sources.push_back(source.name());
  return value;
}

}  // namespace velm::config
