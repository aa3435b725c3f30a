// Combining two configuration values, the base and an overlay laid over it.
#pragma once

#include "common/json.hpp"

namespace velm::config {

// Objects combine key by key, recursively; in every other case the overlay wins.
Json deep_merge_json(Json base, const Json& overlay);
// The loader's default strategy; it merges exactly as deep_merge_json.
Json override_merge_json(Json base, const Json& overlay);
// As deep_merge_json, but two arrays at the same place are concatenated, base first.
Json accumulate_merge_json(Json base, const Json& overlay);

}  // namespace velm::config
