/*
 * Checks that Result keeps value and error apart even when both have the same type, that value_or
 * falls back on an error, and that a default-constructed Result<void, E> is a success.
 */
#include "common/result.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velm {
namespace {

TEST(Result, HoldsValueOrErrorEvenWhenBothTypesAreEqual) {
  Result<std::string, std::string> ok = std::string("value");
  Result<std::string, std::string> bad = err(std::string("why"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "value");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "why");
  EXPECT_EQ(bad.value_or("fallback"), "fallback");
}

TEST(Result, VoidCarriesOnlyAnError) {
  Result<void, int> ok;
  Result<void, int> bad = err(7);
  EXPECT_TRUE(ok);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), 7);
}

}  // namespace
}  // namespace velm
