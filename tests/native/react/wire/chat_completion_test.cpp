/*
 * Tests reading ChatCompletionResponse from recorded replies and from hand-built bodies. The
 * fixture tests check how tool calls, usage details, log probabilities, stop reasons and
 * undeclared members come out. The edge table pins the exact message for each rejected body.
 * read_chat_reply is checked to replace any body failure with one fixed decode error, and the
 * FunctionCall writer to keep both keys.
 */
#include "react/llm/wire/chat/chat_completion.hpp"

#include <string>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace velm::react::llm::chat {
namespace {

using react::testing::fixture;

// Tool call arguments stay as raw JSON text, and content and nvext read as empty. Undeclared
// message members such as refusal and annotations are kept in extra as a JSON object.
TEST(ChatReply, ReadsToolCallsUsageDetailsAndKeptMembers) {
  auto reply = record::read_text<ChatCompletionResponse>(fixture("chat_reply_tool_calls.json"));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->created, 1733150400u);
  ASSERT_EQ(reply->choices.size(), 1u);
  const ChatMessage& message = reply->choices[0].message;
  EXPECT_FALSE(message.content);
  ASSERT_TRUE(message.tool_calls);
  ASSERT_EQ(message.tool_calls->size(), 2u);
  EXPECT_EQ((*message.tool_calls)[0].function.arguments, R"({"city":"Zürich","unit":"celsius"})");
  EXPECT_EQ((*message.tool_calls)[1].function.arguments, R"({"query":"rainfall \"2024\"","limit":3})");
  EXPECT_EQ(message.extra, Json::parse(R"({"refusal":null,"annotations":[]})"));
  EXPECT_EQ(reply->choices[0].finish_reason, "tool_calls");
  ASSERT_TRUE(reply->usage);
  EXPECT_EQ(reply->usage->total_tokens, 239u);
  EXPECT_EQ(reply->usage->prompt_tokens_details, (PromptTokensDetails{0, 128}));
  EXPECT_EQ(reply->system_fingerprint, "fp_7f5b3c2a1d");
  EXPECT_FALSE(reply->nvext);
}

// Log probabilities compare as float. bytes is an optional list of u8 values, absent for the last
// token, and the second choice's logprobs object has no content.
TEST(ChatReply, ReadsLogProbsWithTheirBytes) {
  auto reply = record::read_text<ChatCompletionResponse>(fixture("chat_reply_logprobs.json"));
  ASSERT_TRUE(reply) << reply.error().display();
  ASSERT_EQ(reply->choices.size(), 2u);
  const auto& tokens = *reply->choices[0].logprobs->content;
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0].logprob, -0.31725305f);
  EXPECT_EQ(tokens[3].bytes, (std::vector<std::uint8_t>{195, 169}));
  EXPECT_FALSE(tokens[4].bytes);
  EXPECT_FALSE(reply->choices[1].logprobs->content);
  EXPECT_EQ(reply->usage->prompt_tokens_details, (PromptTokensDetails{std::nullopt, 0}));
}

// stop_reason takes either a string or an unsigned number, nvext is kept as raw JSON, and
// reasoning_content is read as text.
TEST(ChatReply, AcceptsWhatCompatibleServersSend) {
  auto reply = record::read_text<ChatCompletionResponse>(fixture("chat_reply_compatible.json"));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ((*reply->choices[0].message.tool_calls)[0].type, "function");
  EXPECT_EQ(reply->choices[0].stop_reason, StopReason{std::string("</tool_call>")});
  EXPECT_EQ(reply->choices[1].stop_reason, StopReason{128009u});
  EXPECT_EQ(reply->choices[0].message.reasoning_content, "The user wants the file list; call the tool.");
  EXPECT_EQ(reply->nvext, Json::parse(R"({"worker_id":"w-7","timings":{"queue_ms":3.5,"ttft_ms":84}})"));
  EXPECT_FALSE(reply->usage->prompt_tokens_details);
}

// Wraps choice text in a reply with the required members; the tail must start with a comma.
std::string reply_with(const std::string& choice, const std::string& tail = "") {
  return R"({"id":"c","object":"chat.completion","created":1,"model":"m","choices":[)" + choice + "]" + tail + "}";
}

// Rows with a null error must read; the rest must fail with exactly that message. Widths are
// strict: created is u64, so -1 and 1.5 fail; token counts are u32, so 4294967296 (2^32) fails;
// and log bytes are u8, so 256 fails.
TEST(ChatReply, EdgeCases) {
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // null: reads
  };
  // Shared message member for the rows that vary only the choice's other fields.
  const std::string msg = R"("message":{"role":"assistant","content":"x"})";
  const Case cases[] = {
      {"empty choices", reply_with(""), nullptr},
      {"null content", reply_with(R"({"index":0,"message":{"role":"assistant","content":null}})"), nullptr},
      {"content as parts", reply_with(R"({"index":0,"message":{"role":"assistant","content":[{"type":"text"}]}})"),
       "invalid type: sequence, expected a string"},
      {"stop reason 2", reply_with(R"({"index":0,)" + msg + R"(,"stop_reason":2})"), nullptr},
      {"stop reason null", reply_with(R"({"index":0,)" + msg + R"(,"stop_reason":null})"), nullptr},
      {"stop reason negative", reply_with(R"({"index":0,)" + msg + R"(,"stop_reason":-1})"),
       "invalid value: integer `-1`, expected u32"},
      {"empty function", reply_with(R"({"index":0,"message":{"role":"a","tool_calls":[{"id":"t","type":"function","function":{}}]}})"),
       nullptr},
      {"nvext null", reply_with("", R"(,"nvext":null)"), nullptr},
      {"created -1", R"({"id":"c","object":"o","created":-1,"model":"m","choices":[]})",
       "invalid value: integer `-1`, expected u64"},
      {"created 1.5", R"({"id":"c","object":"o","created":1.5,"model":"m","choices":[]})",
       "invalid type: floating point `1.5`, expected u64"},
      {"total past 32 bits",
       reply_with("", R"(,"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"byte 256", reply_with(R"({"index":0,)" + msg + R"(,"logprobs":{"content":[{"token":"a","logprob":0,"bytes":[256]}]}})"),
       "invalid value: integer `256`, expected u8"},
      {"bytes null", reply_with(R"({"index":0,)" + msg + R"(,"logprobs":{"content":[{"token":"a","logprob":-1,"bytes":null}]}})"),
       nullptr},
      {"id and model missing", R"({"object":"o","created":1,"choices":[]})", "missing field `id`"},
      {"second object", reply_with("") + " {}", "trailing characters"},
      {"empty body", "", "EOF while parsing a value"},
      {"error object", R"({"error":{"message":"quota","type":"insufficient_quota"}})", "missing field `id`"},
      {"array form", R"(["c","o",1,"m",[[0,{"role":"a"},null,null,null]],null,null])", nullptr},
      {"short array form", R"(["c","o",1,"m",[]])", "invalid length 5, expected struct ChatCompletionResponse with 8 elements"},
      {"choice short array", R"(["c","o",1,"m",[[0,{"role":"a"}]],null,null])",
       "invalid length 2, expected struct Choice with 5 elements"},
      {"message as array", reply_with(R"({"index":0,"message":["assistant"]})"),
       "invalid type: sequence, expected struct ChatMessage"},
  };
  // The array form reads with seven members, though the message counts eight, and five is too few.
  // A choice array of two fails against five. An error object fails only because id is missing,
  // and anything after the value is reported as trailing characters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = record::read_text<ChatCompletionResponse>(c.body);
    if (!c.error) {
      EXPECT_TRUE(reply) << reply.error().display();
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, c.error);
    }
  }
}

// The reader's specific message is hidden; the caller sees only the fixed decode text.
TEST(ChatReply, BodyFailuresBecomeTheDecodeError) {
  auto reply = read_chat_reply(R"({"error":{"message":"bad key"}})");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().display(), "Parse error: error decoding response body");
}

// An empty arguments is still written, as null, with name first.
TEST(FunctionCallWriter, WritesBothKeysNameFirst) {
  EXPECT_EQ(record::write_text(FunctionCall{"f", std::nullopt}), R"({"name":"f","arguments":null})");
}

}  // namespace
}  // namespace velm::react::llm::chat
