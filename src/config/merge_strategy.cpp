/*
 * Maps strategies to and from their words through one table, searched in order in both directions.
 * Because word() returns the first match, DeepMerge gives "deep_merge", while from_word accepts
 * both spellings. An unknown word yields nullopt; a value absent from the table yields an empty
 * view.
 */
#include "config/merge_strategy.hpp"

#include <array>
#include <utility>

namespace velm::config {
namespace {

// The first entry of each strategy is its own word.
constexpr std::array<std::pair<std::string_view, MergeStrategy::Value>, 5> kWords = {{
    {"override", MergeStrategy::Override},
    {"deep_merge", MergeStrategy::DeepMerge},
    {"deepmerge", MergeStrategy::DeepMerge},
    {"first", MergeStrategy::First},
    {"accumulate", MergeStrategy::Accumulate},
}};

}  // namespace

std::string_view MergeStrategy::word() const {
  for (const auto& [word, value] : kWords) {
    if (value == value_) return word;
  }
  return {};
}

std::optional<MergeStrategy> MergeStrategy::from_word(std::string_view word) {
  for (const auto& [known, value] : kWords) {
    if (known == word) return MergeStrategy(value);
  }
  return std::nullopt;
}

}  // namespace velm::config
