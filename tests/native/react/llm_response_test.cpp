/*
 * Tests LlmResponse::serialize, which writes a chat reply inside an object keyed OpenAI and a
 * Responses reply inside one keyed Responses. Fields come out in declared order whatever order the
 * input had, and absent optionals are written as null. Item and part types the reader does not
 * model are written as just a type of other. The last test checks that written text reads back to
 * a reply that writes the same text.
 */
#include "react/llm/llm_response.hpp"

#include <string>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace velm::react::llm {
namespace {

using react::testing::fixture;

// Reads body as Reply through the record reader, then returns what LlmResponse writes for it.
template <class Reply>
std::string written(const std::string& body) {
  auto reply = record::read_text<Reply>(body);
  EXPECT_TRUE(reply) << reply.error().display();
  std::string out;
  LlmResponse{*reply}.serialize(out);
  return out;
}

// The input keys are scrambled. The output follows declaration order, adds a null for every absent
// optional, and places the kept refusal and annotations after the message's other fields.
TEST(LlmResponseWriter, WritesChatRepliesInDeclaredOrderWithNulls) {
  const std::string out = written<chat::ChatCompletionResponse>(
      R"({"model":"m","id":"c","created":1,"object":"chat.completion","choices":[{"message":{"role":"assistant",)"
      R"("refusal":null,"annotations":[]},"index":0,"logprobs":{"content":[{"token":"a","logprob":-0.1,"bytes":[97]}]}}]})");
  EXPECT_EQ(out,
            R"({"OpenAI":{"id":"c","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":)"
            R"({"role":"assistant","content":null,"tool_calls":null,"function_call":null,"reasoning_content":null,)"
            R"("annotations":[],"refusal":null},"finish_reason":null,"stop_reason":null,"logprobs":{"content":)"
            R"([{"token":"a","logprob":-0.1,"bytes":[97]}]}}],"usage":null,"system_fingerprint":null,"nvext":null}})");
}

// The image generation call loses its id and the mystery part becomes other. Message keys come out
// as type, id, role; annotation and audio keys come out sorted; and the summary drops its type.
TEST(LlmResponseWriter, WritesResponsesItemsWithTheirTagFirst) {
  const std::string out = written<responses::ResponsesResponse>(
      R"({"id":"r","object":"response","created_at":2,"status":"completed","model":"m","output":[)"
      R"({"type":"image_generation_call","id":"x"},{"role":"assistant","type":"message","id":"m1","content":[)"
      R"({"type":"output_text","text":"hi","annotations":[{"b":1,"a":2}]},{"type":"input_audio","input_audio":{"format":"wav","data":"AA"}},)"
      R"({"type":"mystery"}]},{"type":"reasoning","summary":[{"text":"s","type":"summary_text"}]}]})");
  EXPECT_EQ(out,
            R"({"Responses":{"id":"r","object":"response","created_at":2,"status":"completed","model":"m","output":[)"
            R"({"type":"other"},{"type":"message","id":"m1","role":"assistant","content":[)"
            R"({"type":"output_text","text":"hi","annotations":[{"a":2,"b":1}]},)"
            R"({"type":"input_audio","input_audio":{"data":"AA","format":"wav"}},{"type":"other"}]},)"
            R"({"type":"reasoning","summary":[{"text":"s"}]}],"usage":null}})");
}

TEST(LlmResponseWriter, WrittenRepliesReadBackToEqualReplies) {
  struct Case {
    const char* file;
    bool chat;
  };
  const Case cases[] = {{"chat_reply_tool_calls.json", true},
                        {"chat_reply_logprobs.json", true},
                        {"chat_reply_compatible.json", true},
                        {"responses_reply.json", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string first = c.chat ? written<chat::ChatCompletionResponse>(fixture(c.file))
                                     : written<responses::ResponsesResponse>(fixture(c.file));
    // The envelope has a single member whose value is the inner record, which is turned back to
    // text here.
    auto envelope = record::read_text<Json>(first);
    ASSERT_TRUE(envelope);
    const std::string inner = record::detail::to_text(envelope->begin().value());
    // Object keys of the inner record come back sorted from a JSON value, so read the record itself.
    const std::string second = c.chat ? written<chat::ChatCompletionResponse>(inner)
                                      : written<responses::ResponsesResponse>(inner);
    EXPECT_EQ(second, first);
  }
}

}  // namespace
}  // namespace velm::react::llm
