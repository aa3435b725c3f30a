#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "react/llm/providers/chat_request.hpp"
#include "vendor_fixture.hpp"

namespace velm::react::llm::providers::testing {
namespace {

LlmMessage user(std::string text) { return {LlmMessage::User{Content{std::move(text)}}}; }
LlmMessage call(std::string id, Json args) { return {LlmMessage::AssistantToolCall{std::move(id), "f", std::move(args)}}; }

ContentPart binary(std::string type, BinarySource::Kind kind, std::string source) {
  return {ContentPart::Binary{Binary{std::move(type), BinarySource{kind, std::move(source)}, std::string("ignored")}}};
}

struct Input {
  std::optional<std::string> persona;
  LlmRequest request;
  std::vector<LlmMessage> messages;
  TestContext context;
  SamplingFields sampling = SamplingFields::Temperature;
};

std::string written(const Input& in) {
  return write_chat_request(convert_request(in.sampling, in.persona, in.request, in.messages, in.context));
}

Input with_messages(std::vector<LlmMessage> messages) {
  Input in;
  in.request.model = "m";
  in.request.input = Content{std::string("task")};
  in.messages = std::move(messages);
  return in;
}

// The "messages" member of a written request, whose frame the other cases check.
std::string messages_of(const std::string& text) {
  const auto start = text.find("\"messages\":") + 11;
  int depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == '[') ++depth;
    if (text[i] == ']' && --depth == 0) return text.substr(start, i - start + 1);
  }
  return {};
}

TEST(ChatRequest, WholeRequestTexts) {
  const struct {
    const char* name;
    std::function<void(Input&)> change;
    std::string expected;
  } kCases[] = {
      {"one user message, nothing else", [](Input&) {},
       R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":"hi"}],"stream":false})"},
      {"empty session sends the input",
       [](Input& in) { in.messages.clear(); },
       R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":"task"}],"stream":false})"},
      {"tools, sampling and effort",
       [](Input& in) {
         in.context.tool_list = {{"calc", "adds", Json{{"type", "object"}, {"properties", {{"b", 1}, {"a", 2}}}}}};
         in.request.temperature = 0.7f;
         in.request.top_p = 0.5f;
         in.request.top_k = 3;
         in.request.max_tokens = 0;
         in.request.reasoning_effort = ReasoningEffort::Medium;
       },
       R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":"hi"}],)"
       R"("tools":[{"function":{"description":"adds","name":"calc","parameters":{"properties":{"a":2,"b":1},"type":"object"}},"type":"function"}],)"
       R"("temperature":0.7,"max_tokens":0,"reasoning_effort":"medium","stream":false})"},
      {"NVIDIA sends top_p and top_k after temperature",
       [](Input& in) {
         in.sampling = SamplingFields::TemperatureTopPTopK;
         in.request.temperature = 0.7f;
         in.request.top_p = 0.5f;
         in.request.top_k = 3;
       },
       R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":"hi"}],)"
       R"("temperature":0.7,"top_p":0.5,"top_k":3,"stream":false})"},
      {"NVIDIA without top_p and top_k",
       [](Input& in) { in.sampling = SamplingFields::TemperatureTopPTopK; },
       R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":"hi"}],"stream":false})"},
      {"a temperature that is not a number",
       [](Input& in) { in.request.temperature = std::nanf(""); },
       R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":"hi"}],"temperature":null,"stream":false})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Input in = with_messages({user("hi")});
    c.change(in);
    EXPECT_EQ(written(in), c.expected);
  }
}

TEST(ChatRequest, SystemTextSectionsFollowEachOtherWithoutBlankLines) {
  Input in = with_messages({user("hi"), {LlmMessage::System{"later"}}});
  in.persona = "P";
  in.context.skill_list = {{"cat", "A", "a"}, {"cat", "B", "b"}};
  in.context.rule_list = {{"r1", "be kind"}, {"r2", "be brief"}};
  in.context.instruction_list = {{"i", "do it", "body", std::nullopt}};
  EXPECT_EQ(messages_of(written(in)),
            R"([{"role":"system","content":"Persona: P\nAvailable Skills (call load_skill to read instructions when needed):\n- a: A\n- b: B\n)"
            R"(You should follow below rules:\nbe kind\nbe brief\nInstructions:\n- i: do it\n"},)"
            R"({"role":"user","content":"hi"},{"role":"system","content":"later"}])");

  Input empty_persona = with_messages({user("hi")});
  empty_persona.persona = "";
  EXPECT_EQ(messages_of(written(empty_persona)), R"([{"role":"system","content":"Persona: \n"},{"role":"user","content":"hi"}])");
}

TEST(ChatRequest, ConversationMessages) {
  const struct {
    const char* name;
    std::vector<LlmMessage> messages;
    std::string expected_after_system;
  } kCases[] = {
      {"tool call arguments sorted and compact",
       {call("c1", Json{{"z", 1}, {"a", Json{{"y", "é"}, {"b", nullptr}}}})},
       R"({"role":"assistant","tool_call_id":"c1","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"a\":{\"b\":null,\"y\":\"é\"},\"z\":1}"}}]})"},
      {"arguments that are no object", {call("c1", Json("{\"a\":1}")), call("c2", Json::array({1})), call("c3", Json())},
       R"({"role":"assistant","tool_call_id":"c1","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]},)"
       R"({"role":"assistant","tool_call_id":"c2","tool_calls":[{"id":"c2","type":"function","function":{"name":"f","arguments":"{}"}}]},)"
       R"({"role":"assistant","tool_call_id":"c3","tool_calls":[{"id":"c3","type":"function","function":{"name":"f","arguments":"{}"}}]})"},
      {"tool result and assistant text",
       {{LlmMessage::ToolResult{"c1", "42"}}, {LlmMessage::Assistant{"done"}}},
       R"({"role":"tool","content":"42","tool_call_id":"c1"},{"role":"assistant","content":"done"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messages_of(written(with_messages(c.messages))),
              R"([{"role":"system","content":""},)" + c.expected_after_system + "]");
  }
}

TEST(ChatRequest, UserContent) {
  using K = BinarySource::Kind;
  const struct {
    const char* name;
    Content content;
    Json expected;
  } kCases[] = {
      {"plain text", Content{std::string("hello")}, "hello"},
      {"text holding one text part", Content{std::string(R"( {"type":"text","text":"x"} )")},
       Json::array({{{"type", "text"}, {"text", "x"}}})},
      {"text holding an empty list", Content{std::string("[]")}, Json::array()},
      {"text holding numbers", Content{std::string("[1,2]")}, "[1,2]"},
      {"text holding a part and more", Content{std::string(R"({"type":"text","text":"x"} tail)")},
       R"({"type":"text","text":"x"} tail)"},
      {"image by base64", Content{std::vector<ContentPart>{binary("image/png", K::Base64, "AAA=")}},
       Json::array({{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AAA="}}}}})},
      {"image type in capitals", Content{std::vector<ContentPart>{binary("Image/PNG", K::Base64, "AAA=")}},
       Json::array({{{"type", "binary"}, {"binary", {{"url", "data:Image/PNG;base64,AAA="}}}}})},
      {"audio by URL", Content{std::vector<ContentPart>{binary("audio/wav", K::Url, "https://x/a.wav")}},
       Json::array({{{"type", "audio_url"}, {"audio_url", {{"url", "https://x/a.wav"}}}}})},
      {"short content type", Content{std::vector<ContentPart>{binary("a/b", K::Url, "u")}},
       Json::array({{{"type", "binary"}, {"binary", {{"url", "u"}}}}})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialize_content(c.content), c.expected);
  }
}

}  // namespace
}  // namespace velm::react::llm::providers::testing
