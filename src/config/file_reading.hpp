// Reading one configuration file into a JSON value.
#pragma once

#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "config/config_error.hpp"

namespace velm::config {

// NotFound when nothing exists at the path, UnsupportedFormat for an unknown extension.
// A file that cannot be read or parsed also leaves one line on standard error.
Result<Json, ConfigError> load_file_sync(std::string_view path);

}  // namespace velm::config
