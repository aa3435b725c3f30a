#include "react/llm/wire/chat/tool_call_accumulator.hpp"

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace velm::react::llm::chat {
namespace {

bool is_uuid(const std::string& s) {
  static const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, kUuid);
}

TEST(ToolCallAccumulator, FinishesACallOnceItsArgumentsRead) {
  StreamToolCallAccumulator acc;
  EXPECT_FALSE(acc.push_delta(0, "call_1", "search", ""));
  EXPECT_FALSE(acc.push_delta(0, {}, {}, "{\"q\":"));
  const auto call = acc.push_delta(0, {}, {}, "\"x\"}");
  ASSERT_TRUE(call);
  EXPECT_EQ(*call, (FinishedToolCall{"call_1", "search", Json::parse(R"({"q":"x"})")}));
  EXPECT_TRUE(acc.drain().empty());
}

TEST(ToolCallAccumulator, FinishesAtOnceWhenTheFirstDeltaIsComplete) {
  StreamToolCallAccumulator acc;
  EXPECT_EQ(acc.push_delta(3, "c", "f", "{}"), (FinishedToolCall{"c", "f", Json::object()}));
}

TEST(ToolCallAccumulator, NeverTakesASplitNumberAsComplete) {
  StreamToolCallAccumulator acc;
  EXPECT_FALSE(acc.push_delta(0, "c", "f", "1"));
  EXPECT_FALSE(acc.push_delta(0, {}, {}, "2"));
  const auto calls = acc.drain();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, Json(12u));
}

TEST(ToolCallAccumulator, AFinishedIndexNeverRestarts) {
  StreamToolCallAccumulator acc;
  ASSERT_TRUE(acc.push_delta(0, "c", "f", "{}"));
  EXPECT_FALSE(acc.push_delta(0, {}, {}, ""));
  EXPECT_FALSE(acc.push_delta(0, {}, {}, "{\"late\":1}"));
  EXPECT_TRUE(acc.drain().empty());
}

TEST(ToolCallAccumulator, DrainsInAscendingIndexOrderWithDefaults) {
  StreamToolCallAccumulator acc;
  EXPECT_FALSE(acc.push_delta(7, "c7", "seventh", "[1,"));
  EXPECT_FALSE(acc.push_delta(2, {}, "second", "{\"a\":1}"));
  EXPECT_FALSE(acc.push_delta(0, "c0", "first", ""));
  EXPECT_FALSE(acc.push_delta(5, "c5", {}, "{}"));  // never named: dropped
  const auto calls = acc.drain();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "first");
  EXPECT_EQ(calls[0].arguments, Json::object());
  EXPECT_EQ(calls[1].name, "second");
  EXPECT_TRUE(is_uuid(calls[1].id)) << calls[1].id;
  EXPECT_EQ(calls[1].arguments, Json::parse(R"({"a":1})"));
  EXPECT_EQ(calls[2], (FinishedToolCall{"c7", "seventh", Json::object()}));
  EXPECT_TRUE(acc.drain().empty());
}

TEST(ToolCallAccumulator, AnEmptyNameStillCounts) {
  StreamToolCallAccumulator acc;
  EXPECT_EQ(acc.push_delta(0, "", "", "{}"), (FinishedToolCall{"", "", Json::object()}));
}

}  // namespace
}  // namespace velm::react::llm::chat
