/*
 * Merges a JSON overlay into a base value, recursing through objects key by key and adding keys
 * found only in the overlay. Where both sides are arrays, the mode either replaces the base array
 * or appends to it. In every other case the overlay wins, for example an object laid over an
 * array.
 */
#include "config/merge.hpp"

namespace velm::config {
namespace {

enum class Arrays { Replace, Concatenate };

Json merge(Json base, const Json& overlay, Arrays arrays) {
  if (base.is_object() && overlay.is_object()) {
    auto& members = base.get_ref<Json::object_t&>();
    for (const auto& [key, value] : overlay.items()) {
      auto found = members.find(key);
      if (found == members.end()) {
        members.emplace(key, value);
      } else {
        // The base is taken by value and each child is moved into the recursive call, so every
        // level changes its own copy without copying subtrees.
        found->second = merge(std::move(found->second), value, arrays);
      }
    }
    return base;
  }
  // Example: base {"a":[1]} and overlay {"a":[2]} give {"a":[1,2]} with Concatenate, and {"a":[2]}
  // with Replace.
  if (arrays == Arrays::Concatenate && base.is_array() && overlay.is_array()) {
    base.insert(base.end(), overlay.begin(), overlay.end());
    return base;
  }
  return overlay;
}

}  // namespace

Json deep_merge_json(Json base, const Json& overlay) { return merge(std::move(base), overlay, Arrays::Replace); }

Json override_merge_json(Json base, const Json& overlay) { return deep_merge_json(std::move(base), overlay); }

Json accumulate_merge_json(Json base, const Json& overlay) {
  return merge(std::move(base), overlay, Arrays::Concatenate);
}

}  // namespace velm::config
