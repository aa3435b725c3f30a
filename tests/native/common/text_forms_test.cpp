/*
 * Pins the exact text of three formatters: shortest_text for doubles and floats, debug_quoted for
 * escaping strings, and JsonWriter for string escapes and non-finite numbers.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/debug_text.hpp"
#include "common/float_text.hpp"
#include "common/json_writer.hpp"

namespace velm {
namespace {

TEST(ShortestText, LaysOutNumbersLikeTheWirePeers) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers keep a trailing .0. Very small or large magnitudes switch to exponent form with
  // no plus sign or padding, so 1e16 prints as "1e16" while 123456.0 stays positional.
  const Case doubles[] = {{1.0, "1.0"},       {1.5, "1.5"},     {-0.0, "-0.0"},   {0.001, "0.001"},
                          {1e-7, "1e-7"},     {1.5e-7, "1.5e-7"}, {1e20, "1e20"},  {123456.0, "123456.0"},
                          {1e16, "1e16"},     {1234.5678, "1234.5678"}};
  for (const auto& c : doubles) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shortest_text(c.value), c.text);
  }
  // A float prints the shortest text that round-trips at float precision, not the longer text of
  // its value widened to double.
  EXPECT_EQ(shortest_text(-0.31725305f), "-0.31725305");
  EXPECT_EQ(shortest_text(0.1f), "0.1");
  EXPECT_EQ(shortest_text(-1.1920929e-7f), "-1.1920929e-7");
}

TEST(DebugQuoted, EscapesLikeTheDebugRendering) {
  struct Case {
    const char* name;
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "search", "\"search\""},
      {"quote and line feed", "a\"b\nc", "\"a\\\"b\\nc\""},
      {"tab, return, backslash", "\t\r\\", "\"\\t\\r\\\\\""},
      {"nul", std::string("a\0b", 3), "\"a\\0b\""},
      {"control", "\x1b[0m", "\"\\u{1b}[0m\""},
      {"delete", "\x7f", "\"\\u{7f}\""},
      {"non-ASCII letters stay", "Zürich 東京", "\"Zürich 東京\""},
      {"combining mark", "e\xCC\x81", "\"e\\u{301}\""},
      {"no-break space", "a\xC2\xA0" "b", "\"a\\u{a0}b\""},
      {"zero width space", "\xE2\x80\x8B", "\"\\u{200b}\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(debug_quoted(c.in), c.out);
  }
}

TEST(JsonWriter, EscapesStringsAndWritesNonFiniteNumbersAsNull) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  w.string("q\"\\\b\f\n\r\t\x01é");
  w.number(std::numeric_limits<float>::quiet_NaN());
  w.number(std::numeric_limits<double>::infinity());
  w.end_array();
  EXPECT_EQ(out, R"(["q\"\\\b\f\n\r\t\u0001é",null,null])");
}

}  // namespace
}  // namespace velm
