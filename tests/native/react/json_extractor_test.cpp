/*
 * Checks JsonExtractor. It is pushed a stream in pieces, and each push returns the spans of the
 * JSON values that piece completes, with start and end counted from the start of the whole stream.
 * Text behind a span stays readable only until the next push.
 */
#include "react/llm/json_extractor.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velm::react::llm {
namespace {

// Records a failure when push returns an error, then hands back no spans, so one table row can go
// on checking its later pieces.
std::vector<Span> push(JsonExtractor& x, std::string_view piece) {
  auto spans = x.push(piece);
  EXPECT_TRUE(spans);
  return spans ? *spans : std::vector<Span>{};
}

TEST(JsonExtractor, FindsCompleteValuesAcrossPieces) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::vector<Span>> spans;  // per piece
  };
  // Example: the first row's first piece is 11 bytes with the object opening at 6, and the second
  // piece closes it at 12, giving {6, 13, 1}. The third number is 2 for values nested one level in
  // and 1 for the outer value.
  const Case cases[] = {
      {"object split in two", {"data: {\"a\":", "1}\n\n"}, {{}, {{6, 13, 1}}}},
      {"two events in one piece", {"data: {}\n\ndata: []\n\n"}, {{{6, 8, 1}, {16, 18, 1}}}},
      {"nested values close first", {"{\"a\":{},\"b\":[1]}"}, {{{5, 7, 2}, {12, 15, 2}, {0, 16, 1}}}},
      {"brackets inside strings", {R"({"a":"}]\"{["})"}, {{{0, 14, 1}}}},
      {"escape at the end of a piece", {"{\"a\":\"\\", "\"}\"}"}, {{}, {{0, 11, 1}}}},
      {"done marker", {"data: [DONE]\n\n"}, {{{6, 12, 1}}}},
      {"mismatched closer ignored", {"{]}"}, {{{0, 3, 1}}}},
      {"closer with nothing open", {"} x {}"}, {{{4, 6, 1}}}},
      {"lone quote hides brackets", {": \"comment {} \n", "\" {}"}, {{}, {{17, 19, 1}}}},
      {"empty piece", {"{", "", "}"}, {{}, {}, {{0, 2, 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonExtractor x;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(push(x, c.pieces[i]), c.spans[i]) << "piece " << i;
  }
}

TEST(JsonExtractor, KeepsSpanTextUntilTheNextPush) {
  JsonExtractor x;
  push(x, "data: {\"a\"");
  const auto spans = push(x, ":1}\n");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(x.text(spans[0]), "{\"a\":1}");
  push(x, "data: ");
  EXPECT_EQ(x.offset(), 14u);
  EXPECT_EQ(x.text(spans[0]), "");
}

TEST(JsonExtractor, FailsTheStreamWhenAnUnfinishedValuePassesTheCap) {
  JsonExtractor x;
  push(x, "data: {\"a\":\"");
  // Each block is 1 MiB, so the 16 MiB cap in the message is passed within the 20 pushes. Once the
  // stream has failed, a later push that would close the string still fails.
  const std::string block(1 << 20, 'x');
  bool failed = false;
  for (int i = 0; i < 20 && !failed; ++i) {
    auto spans = x.push(block);
    failed = !spans;
    if (failed) {
      EXPECT_EQ(spans.error().display(), "LLM error: Stream error: an unfinished JSON value exceeds 16777216 bytes");
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(x.push("\"}"));
}

}  // namespace
}  // namespace velm::react::llm
