// The configuration loader: an ordered list of sources, combined by a merge strategy into
// one JSON value that is kept until a change of sources or a reset invalidates it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "config/config_error.hpp"
#include "config/config_source.hpp"
#include "config/merge_strategy.hpp"

namespace velm::config {

// Searched in this order; later directories win conflicts under the merging strategies.
inline constexpr const char* kStandardLocations[] = {
    "/etc/kesh/conf",
    "~/.kesh/conf",
    "~/.config/kesh/conf",
    "./kesh/conf",
};

// A plain value without locking: its owner serialises access. File I/O happens on the
// caller's thread.
class ConfigLoader {
 public:
  explicit ConfigLoader(MergeStrategy strategy = MergeStrategy::Override) : strategy_(strategy) {}

  // Appends any source; the ones below are shorthands.
  void add_source(ConfigSource source);
  // The path is not checked until loading.
  void add_file(std::string path);
  // NotFound, and nothing added, when nothing exists at the path.
  Result<void, ConfigError> add_directory(std::string path);
  void add_inline(Json value);
  // Appends each standard location that is an existing directory.
  void discover_locations();

  // The kept value when there is one; else every source loaded and combined. Fails only
  // when every source fails, and then changes nothing.
  Result<Json, ConfigError> load_sync();
  // Forgets the kept value and the load record; sources and strategy stay.
  void reset();
  Result<Json, ConfigError> reload_sync();

  const std::vector<ConfigSource>& sources() const { return sources_; }
  const std::optional<ConfigMetadata>& metadata() const { return metadata_; }
  const std::optional<Json>& cached() const { return cached_; }
  MergeStrategy strategy() const { return strategy_; }

 private:
  Result<Json, ConfigError> combine(ConfigMetadata& metadata) const;

  std::vector<ConfigSource> sources_;
  std::optional<ConfigMetadata> metadata_;
  std::optional<Json> cached_;
  MergeStrategy strategy_;
};

}  // namespace velm::config
