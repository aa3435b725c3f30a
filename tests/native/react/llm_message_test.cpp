/*
 * Tests the JSON form of LlmMessage lists, written by write_message and read by read_messages.
 * Each message is an object with one key, the alternative's name, which holds its fields. A
 * written list must read back to equal messages and must write again to the same text. The reader
 * takes fields as an object or as a positional array, skips unknown keys, and fails with exact
 * texts that carry a position.
 */
#include "react/llm_message.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_writer.hpp"

namespace velm::react {
namespace {

// Wraps the messages in a JSON array, the shape read_messages expects at the top level.
std::string write_all(const std::vector<LlmMessage>& messages) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  for (const auto& m : messages) write_message(w, m);
  w.end_array();
  return out;
}

TEST(LlmMessageJson, WritesEachAlternativeAndReadsItBack) {
  const std::vector<LlmMessage> messages{
      {LlmMessage::System{"be brief"}},
      {LlmMessage::User{Content{"hello"}}},
      {LlmMessage::User{Content{std::vector<ContentPart>{
          {ContentPart::Text{"look"}},
          {ContentPart::Binary{Binary{"image/png", {BinarySource::Kind::Base64, "iVBO"}, "pic.png"}}}}}}},
      {LlmMessage::Assistant{"thinking"}},
      {LlmMessage::AssistantToolCall{"call_1", "search", Json::parse(R"({"q":[1,null,{"x":-2.5}]})")}},
      {LlmMessage::ToolResult{"call_1", "{\"hits\":0}"}},
  };
  const std::string text = write_all(messages);
  // Only the start of the text is fixed. It covers System, plain User text and a User with parts;
  // a Binary source is written as an object keyed by its kind.
  EXPECT_TRUE(text.starts_with(R"([{"System":{"content":"be brief"}},{"User":{"content":"hello"}},)"
                               R"({"User":{"content":[{"type":"text","text":"look"},{"type":"binary","binary":)"
                               R"({"content_type":"image/png","source":{"base64":"iVBO"},"name":"pic.png"}}]}})"))
      << text;
  auto back = read_messages(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, messages);
  EXPECT_EQ(write_all(*back), text);
}

// The ToolResult array maps to its fields in declared order. The tool call's keys may come in any
// order, an args of null stays null, and the User's unknown attachments key is skipped.
TEST(LlmMessageJson, ReadsFieldObjectsInEitherFormAndSkipsUnknownFields) {
  auto read = read_messages(R"([
    {"User": {"content": "hi", "attachments": [1, 2]}},
    {"ToolResult": ["call_9", "done"]},
    {"AssistantToolCall": {"args": null, "name": "f", "tool_call_id": "c"}}])");
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[0], LlmMessage{LlmMessage::User{Content{"hi"}}});
  EXPECT_EQ((*read)[1], (LlmMessage{LlmMessage::ToolResult{"call_9", "done"}}));
  EXPECT_EQ((*read)[2], (LlmMessage{LlmMessage::AssistantToolCall{"c", "f", nullptr}}));
  EXPECT_EQ(read_messages("[]")->size(), 0u);
}

// Each row must fail with this exact message and report a position. The two-element tool call
// array falls one short of its three fields.
TEST(LlmMessageJson, FailsWithTheSessionFileTexts) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"short array form", R"([{"AssistantToolCall":["a","b"]}])",
       "invalid length 2, expected struct variant LlmMessage::AssistantToolCall with 3 elements"},
      {"missing id", R"([{"AssistantToolCall":{"name":"f","args":{}}}])", "missing field `tool_call_id`"},
      {"assistant content array", R"([{"Assistant":{"content":[]}}])", "invalid type: sequence, expected a string"},
      {"unit variant", R"(["System"])", "invalid type: unit variant, expected struct variant"},
      {"fields as string", R"([{"System":"hi"}])",
       "invalid type: string \"hi\", expected struct variant LlmMessage::System"},
      {"unknown variant", R"([{"Tool":{}}])",
       "unknown variant `Tool`, expected one of `System`, `User`, `Assistant`, `AssistantToolCall`, `ToolResult`"},
      {"duplicate field", R"([{"System":{"content":"a","content":"b"}}])", "duplicate field `content`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_messages(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_TRUE(read.error().position);
  }
  // These also fail: two alternative keys in one object, a System array with more elements than
  // its one field, and a top-level object in place of an array.
  EXPECT_FALSE(read_messages(R"([{"User":{"content":"a"},"System":{"content":"b"}}])"));
  EXPECT_FALSE(read_messages(R"([{"System":["a","b"]}])"));
  EXPECT_FALSE(read_messages(R"({"System":{"content":"a"}})"));
}

}  // namespace
}  // namespace velm::react
