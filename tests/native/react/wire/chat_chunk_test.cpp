/*
 * Feeds hand-built texts to the ChatCompletionChunk record reader and checks only whether each one
 * reads, then pins two error messages. Both objects and positional arrays are accepted, and the
 * messages name the record that failed.
 */
#include "react/llm/wire/chat/chat_chunk.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velm::react::llm::chat {
namespace {

// Builds a chunk with the required members around the given choices. The tail goes after the
// choices array and must begin with a comma; a tail of ,"usage":null ends the text with
// "choices":[],"usage":null}.
std::string chunk_with(const std::string& choices, const std::string& tail = "") {
  return R"({"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[)" + choices + "]" + tail + "}";
}

TEST(ChatChunk, EdgeCases) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // The created member must be a plain integer. A null delta or a negative tool call index fails,
  // while a missing index or an empty delta reads. The array form takes five members, or a sixth
  // that is usage, and a choice array needs four.
  const Case cases[] = {
      {"usage only", chunk_with("", R"(,"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})"), true},
      {"empty delta", chunk_with(R"({"index":0,"delta":{}})"), true},
      {"no created", R"({"id":"c","object":"o","model":"m","choices":[]})", false},
      {"null delta", chunk_with(R"({"index":0,"delta":null})"), false},
      {"index and arguments only", chunk_with(R"({"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{"}}]}})"), true},
      {"no index", chunk_with(R"({"index":0,"delta":{"tool_calls":[{"function":{"arguments":"{"}}]}})"), true},
      {"negative index", chunk_with(R"({"index":0,"delta":{"tool_calls":[{"index":-1}]}})"), false},
      {"error object", R"({"error":{"message":"overloaded"}})", false},
      {"done marker", "[DONE]", false},
      {"fingerprint and stop reason", chunk_with(R"({"index":0,"delta":{},"stop_reason":"x"})", R"(,"system_fingerprint":"f")"), true},
      {"created as exponent", R"({"id":"c","object":"o","created":1.7e9,"model":"m","choices":[]})", false},
      {"created as string", R"({"id":"c","object":"o","created":"1","model":"m","choices":[]})", false},
      {"null usage", chunk_with("", R"(,"usage":null)"), true},
      {"usage without total", chunk_with("", R"(,"usage":{"prompt_tokens":1,"completion_tokens":2})"), false},
      {"arguments as object", chunk_with(R"({"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":{}}}]}})"), false},
      {"content as parts", chunk_with(R"({"index":0,"delta":{"content":[]}})"), false},
      {"array form of five", R"(["c","o",1,"m",[]])", true},
      {"array form with usage", R"(["c","o",1,"m",[],[1,2,3]])", true},
      {"array form sixth not usage", R"(["c","o",1,"m",[],"x"])", false},
      {"choice short array", chunk_with(R"([0,{}])"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chunk = record::read_text<ChatCompletionChunk>(c.text);
    EXPECT_EQ(bool(chunk), c.reads) << (chunk ? "" : chunk.error().display());
  }
}

// The three-element choice array falls one short of ChunkChoice's four, and a string delta names
// Delta as the expected struct.
TEST(ChatChunk, NamesTheRecordInItsMessages) {
  auto chunk = record::read_text<ChatCompletionChunk>(chunk_with(R"([0,{},null])"));
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().message, "invalid length 3, expected struct ChunkChoice with 4 elements");
  auto delta = record::read_text<ChatCompletionChunk>(chunk_with(R"({"index":0,"delta":"x"})"));
  ASSERT_FALSE(delta);
  EXPECT_EQ(delta.error().message, "invalid type: string \"x\", expected struct Delta");
}

}  // namespace
}  // namespace velm::react::llm::chat
