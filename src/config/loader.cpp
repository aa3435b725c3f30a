/*
 * Implements the configuration loader. Sources are appended in order, and load_sync either returns
 * the kept value or has combine load each source, bound its nesting and fold it into the result
 * with the strategy's merge function. Any change to the source list drops the kept value, so the
 * next load reads everything again; reset also drops the load record. Under First the first source
 * that loads wins; under the others a failed source is logged at debug level and passed over, and
 * only a run in which none loads is an error.
 */
#include "config/loader.hpp"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "config/home_directory.hpp"
#include "config/merge.hpp"
#include "config/nesting.hpp"
#include "config/source_loading.hpp"
#include "logging/log.hpp"

namespace velm::config {
namespace {

constexpr const char* kTarget = "config::loader";

using MergeFunction = Json (*)(Json, const Json&);

// Override and First share the override merge, but First never reaches it because combine returns
// its first value.
MergeFunction merge_function(MergeStrategy strategy) {
  switch (strategy) {
    case MergeStrategy::DeepMerge: return &deep_merge_json;
    case MergeStrategy::Accumulate: return &accumulate_merge_json;
    case MergeStrategy::Override:
    case MergeStrategy::First: break;
  }
  return &override_merge_json;
}

}  // namespace

void ConfigLoader::add_source(ConfigSource source) {
  sources_.push_back(std::move(source));
  // The metadata of the last load stays until the next load replaces it.
  cached_.reset();
}

void ConfigLoader::add_file(std::string path) { add_source({ConfigSource::File{std::move(path)}}); }

Result<void, ConfigError> ConfigLoader::add_directory(std::string path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // A link loop, for one, is not a missing path.
    if (ec) return err(ConfigError{ConfigError::Io{fmt::format("{}: {}", path, ec.message())}});
    return err(ConfigError{ConfigError::NotFound{std::move(path)}});
  }
  add_source({ConfigSource::Directory{std::move(path)}});
  return {};
}

void ConfigLoader::add_inline(Json value) { add_source({ConfigSource::Inline{std::move(value)}}); }

void ConfigLoader::discover_locations() {
  // Candidates are appended after any sources already present, in table order. Missing paths and
  // paths that are not directories are skipped. They are pushed directly, so the kept value is
  // dropped once, at the end.
  for (const char* candidate : kStandardLocations) {
    auto path = expand_tilde(candidate);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      VELM_DEBUG(kTarget, "发现配置目录: {}", path);
      sources_.push_back({ConfigSource::Directory{std::move(path)}});
    } else {
      VELM_DEBUG(kTarget, "跳过不存在的配置目录: {}", path);
    }
  }
  cached_.reset();
}

Result<Json, ConfigError> ConfigLoader::load_sync() {
  // A kept value is returned without reading any file, so edits made since then go unseen until a
  // reset or a change of sources.
  if (cached_) return *cached_;
  VELM_INFO(kTarget, "开始加载配置（同步），策略: {}", strategy_.word());
  VELM_DEBUG(kTarget, "配置源数量: {}", sources_.size());

  ConfigMetadata metadata{.sources = {}, .loaded_at = std::chrono::system_clock::now(), .format = std::nullopt,
                          .strategy = strategy_};
  // No sources at all is not an error: an empty object is kept and recorded.
  if (sources_.empty()) {
    VELM_WARN(kTarget, "未指定任何配置源，返回空配置");
    cached_ = Json::object();
    metadata_ = std::move(metadata);
    return Json::object();
  }

  auto combined = combine(metadata);
  // On failure neither cached_ nor metadata_ changes, and the record filled in during this run is
  // thrown away.
  if (!combined) return combined;
  cached_ = *combined;
  metadata_ = std::move(metadata);
  return combined;
}

Result<Json, ConfigError> ConfigLoader::combine(ConfigMetadata& metadata) const {
  const bool first_only = strategy_ == MergeStrategy::First;
  // Override tries the next source the way First does; the other merging strategies skip.
  const char* after_failure = strategy_ == MergeStrategy::Override || first_only ? "尝试下一个" : "跳过";
  const MergeFunction merge = merge_function(strategy_);

  std::optional<Json> combined;
  for (const auto& source : sources_) {
    auto value = load_source_sync(source, metadata);
    // Readers bound their files already; inline and custom values are bounded here.
    if (value && nests_too_deep(*value)) value = err(ConfigError{ConfigError::Merge{nesting_error(source.name())}});
    if (!value) {
      VELM_DEBUG(kTarget, "加载配置源失败: {}, {}", value.error().display(), after_failure);
      continue;
    }
    // First returns the loaded value as it is, without merging it into an object.
    if (first_only) return std::move(value).value();
    // The first value that loads is merged into an empty object rather than taken as it is.
    combined = merge(combined ? std::move(*combined) : Json::object(), *value);
  }
  // combined is still empty only when no source loaded.
  if (!combined) return err(ConfigError{ConfigError::Load{"所有配置源均加载失败"}});
  return std::move(*combined);
}

void ConfigLoader::reset() {
  cached_.reset();
  metadata_.reset();
}

Result<Json, ConfigError> ConfigLoader::reload_sync() {
  // reset comes first so that load_sync cannot return the kept value.
  reset();
  return load_sync();
}

}  // namespace velm::config
