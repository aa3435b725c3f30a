// How the values of several configuration sources combine into one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velm::config {

class MergeStrategy {
 public:
  enum Value : std::uint8_t { Override, DeepMerge, First, Accumulate };

  constexpr MergeStrategy(Value value) : value_(value) {}  // NOLINT: used like the enum it wraps
  constexpr operator Value() const { return value_; }     // NOLINT

  // "override", "deep_merge", "first" or "accumulate".
  std::string_view word() const;
  // The strategy named by a lower-case word; "deepmerge" also names DeepMerge.
  static std::optional<MergeStrategy> from_word(std::string_view word);

 private:
  Value value_;
};

}  // namespace velm::config
