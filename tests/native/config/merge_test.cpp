/*
 * Runs one table of base and overlay documents through the three merge functions. Objects combine
 * key by key, and overlay keys win. Where the overlay value is null or has another type, it
 * replaces the base value whole. In every case here, deep and override agree, and accumulate
 * differs from them only where both sides hold arrays.
 */
#include "config/merge.hpp"

#include <gtest/gtest.h>

namespace velm::config {
namespace {

TEST(Merge, DeepOverrideAndAccumulateCombineBaseAndOverlay) {
  const struct {
    const char* name;
    const char* base;
    const char* overlay;
    const char* deep;        // also the override result
    const char* accumulate;
  } kCases[] = {
      {"disjoint and shared keys", R"({"x": 1, "y": [1]})", R"({"y": [2], "z": {"k": 1}})",
       R"({"x": 1, "y": [2], "z": {"k": 1}})", R"({"x": 1, "y": [1, 2], "z": {"k": 1}})"},
      {"nested objects combine", R"({"a": {"b": 1, "c": {"d": 1}}})", R"({"a": {"c": {"e": 2}}})",
       R"({"a": {"b": 1, "c": {"d": 1, "e": 2}}})", R"({"a": {"b": 1, "c": {"d": 1, "e": 2}}})"},
      {"nested arrays", R"({"a": {"l": ["x"]}})", R"({"a": {"l": ["y", "z"]}})", R"({"a": {"l": ["y", "z"]}})",
       R"({"a": {"l": ["x", "y", "z"]}})"},
      {"top-level arrays", R"([1, [2]])", R"([[3]])", R"([[3]])", R"([1, [2], [3]])"},
      {"scalar wins over object", R"({"a": {"b": 1}})", R"({"a": 5})", R"({"a": 5})", R"({"a": 5})"},
      {"object wins over scalar", R"({"a": 5})", R"({"a": {"b": 1}})", R"({"a": {"b": 1}})", R"({"a": {"b": 1}})"},
      {"array wins over object", R"({"a": 1})", R"([1])", R"([1])", R"([1])"},
      {"object wins over array", R"([1])", R"({"a": 1})", R"({"a": 1})", R"({"a": 1})"},
      {"null overlay replaces", R"({"a": 1})", R"({"a": null})", R"({"a": null})", R"({"a": null})"},
      {"array against scalar", R"({"a": [1]})", R"({"a": "s"})", R"({"a": "s"})", R"({"a": "s"})"},
      {"empty overlay keeps base", R"({"a": 1})", R"({})", R"({"a": 1})", R"({"a": 1})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto base = Json::parse(c.base);
    const auto overlay = Json::parse(c.overlay);
    // An empty overlay object leaves the base untouched under all three strategies, as the last
    // case shows.
    EXPECT_EQ(deep_merge_json(base, overlay), Json::parse(c.deep));
    EXPECT_EQ(override_merge_json(base, overlay), Json::parse(c.deep));
    // Accumulate puts the base array's items before the overlay's without flattening them. For
    // example, [1, [2]] with [[3]] gives [1, [2], [3]], and under "y" [1] with [2] gives [1, 2].
    EXPECT_EQ(accumulate_merge_json(base, overlay), Json::parse(c.accumulate));
  }
}

}  // namespace
}  // namespace velm::config
