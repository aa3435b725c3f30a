/*
 * Checks that the four MergeStrategy values map to their config words and back, and that from_word
 * accepts only those exact lowercase words plus the underscoreless spelling of DeepMerge.
 */
#include "config/merge_strategy.hpp"

#include <gtest/gtest.h>

namespace velm::config {
namespace {

TEST(MergeStrategy, EachStrategyHasItsWordAndIsFoundByIt) {
  const struct {
    MergeStrategy strategy;
    const char* word;
  } kCases[] = {
      {MergeStrategy::Override, "override"},
      {MergeStrategy::DeepMerge, "deep_merge"},
      {MergeStrategy::First, "first"},
      {MergeStrategy::Accumulate, "accumulate"},
  };
  for (const auto& c : kCases) {
    // Labels any failure in this iteration with its word, so the failing case can be told apart
    // inside the loop.
    SCOPED_TRACE(c.word);
    EXPECT_EQ(c.strategy.word(), c.word);
    EXPECT_EQ(MergeStrategy::from_word(c.word), c.strategy);
  }
}

TEST(MergeStrategy, FromWordTakesTheUnderscorelessDeepMergeAndNothingElse) {
  EXPECT_EQ(MergeStrategy::from_word("deepmerge"), MergeStrategy::DeepMerge);
  // A hyphen, a capital, a partial word, a trailing space and the empty string must each give
  // nullopt, never a near match.
  for (const char* word : {"deep-merge", "Override", "", "merge", "first "}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(MergeStrategy::from_word(word), std::nullopt);
  }
}

}  // namespace
}  // namespace velm::config
