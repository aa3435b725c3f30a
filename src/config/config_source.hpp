// Where configuration comes from, and the record of one load.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "config/config_format.hpp"
#include "config/merge_strategy.hpp"

namespace velm::config {

// A native producer of configuration; its error text is kept in a Custom error.
using CustomLoad = std::function<Result<Json, std::string>()>;

struct ConfigSource {
  struct File { std::string path; };
  struct Directory { std::string path; };
  struct Inline { Json value; };
  struct Custom { std::shared_ptr<const CustomLoad> load; };

  std::variant<File, Directory, Inline, Custom> kind;

  // The name the metadata records: the path, "inline" or "custom".
  std::string name() const;
};

struct ConfigMetadata {
  std::vector<std::string> sources;  // the sources that loaded, in load order
  std::chrono::system_clock::time_point loaded_at;
  std::optional<ConfigFormat> format;  // of the last file source; directories and custom sources clear it
  MergeStrategy strategy;
};

}  // namespace velm::config
