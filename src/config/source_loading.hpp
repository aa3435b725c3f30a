// Loading one configuration source.
#pragma once

#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "config/config_error.hpp"
#include "config/config_source.hpp"

namespace velm::config {

// Loads the source and, on success, appends its name to the record. File sources set the
// record's format, directory and custom sources clear it, inline ones leave it.
Result<Json, ConfigError> load_source_sync(const ConfigSource& source, ConfigMetadata& metadata);

// The directory's regular files of a known format, in ascending path order, deep-merged.
// Files that fail are skipped; only a directory that cannot be listed fails.
Result<Json, ConfigError> load_directory_sync(std::string_view path);

}  // namespace velm::config
