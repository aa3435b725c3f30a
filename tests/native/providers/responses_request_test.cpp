/*
 * Tests how the Responses request body is built and written: instructions collected from system
 * messages, the persona and the context lists; input items for each kind of message; optional
 * members left out when unset; and service-side tools. written() builds a request from an Input
 * and parses the written text back, so most checks look at single members.
 */
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "react/llm/providers/responses_request.hpp"
#include "vendor_fixture.hpp"

namespace velm::react::llm::providers::testing {
namespace {

using responses::build_request;
using responses::write_responses_request;

LlmMessage user(std::string text) { return {LlmMessage::User{Content{std::move(text)}}}; }
LlmMessage system(std::string text) { return {LlmMessage::System{std::move(text)}}; }

// Makes a binary part with the given type, source kind and source, and no third field.
ContentPart binary(std::string type, BinarySource::Kind kind, std::string source) {
  return {ContentPart::Binary{Binary{std::move(type), BinarySource{kind, std::move(source)}, std::nullopt}}};
}

// Defaults to a single user message "hi", a test context, and stream set to false.
struct Input {
  std::optional<std::string> persona;
  LlmRequest request;
  std::vector<LlmMessage> messages{user("hi")};
  TestContext context;
  std::optional<bool> stream = false;
};

Json written(const Input& in) {
  return Json::parse(write_responses_request(build_request(in.persona, in.request, in.messages, in.context, in.stream)));
}

Input basic() {
  Input in;
  in.request.model = "m";
  in.request.input = Content{std::string("task")};
  return in;
}

// System messages go into "instructions", each ending in a newline, instead of into "input". The
// call's arguments are written as a string with keys sorted ("a" before "b"), and so are the
// tool's keys. top_k has no member, max_tokens becomes max_output_tokens, and the effort High is
// written as "high".
TEST(ResponsesRequest, WholeRequestText) {
  Input in = basic();
  in.messages = {system("Be brief."), user("hi"), {LlmMessage::Assistant{"ok"}},
                 {LlmMessage::AssistantToolCall{"c1", "f", Json{{"b", 1}, {"a", 2}}}},
                 {LlmMessage::ToolResult{"c1", "3"}}};
  in.context.tool_list = {{"calc", "adds", Json{{"type", "object"}}}};
  in.request.temperature = 0.7f;
  in.request.top_p = 0.25f;
  in.request.top_k = 9;
  in.request.max_tokens = 100;
  in.request.reasoning_effort = ReasoningEffort::High;
  EXPECT_EQ(write_responses_request(build_request(in.persona, in.request, in.messages, in.context, false)),
            R"({"model":"m","instructions":"Be brief.\n","input":[)"
            R"({"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]},)"
            R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"ok","annotations":[]}]},)"
            R"({"type":"function_call","call_id":"c1","name":"f","arguments":"{\"a\":2,\"b\":1}"},)"
            R"({"type":"function_call_output","call_id":"c1","output":"3"}],)"
            R"("tools":[{"description":"adds","name":"calc","parameters":{"type":"object"},"type":"function"}],)"
            R"("temperature":0.7,"top_p":0.25,"max_output_tokens":100,"reasoning":{"effort":"high"},"stream":false})");
}

TEST(ResponsesRequest, Instructions) {
  const struct {
    const char* name;
    std::function<void(Input&)> change;
    Json expected;  // null: left out
  } kCases[] = {
      {"nothing to say", [](Input&) {}, nullptr},
      {"system messages, then the persona",
       [](Input& in) {
         in.messages = {system("A"), user("hi"), system("B")};
         in.persona = "P";
       },
       "A\nB\nPersona: P\n"},
      {"an empty persona", [](Input& in) { in.persona = ""; }, "Persona: \n"},
      {"only white space", [](Input& in) { in.messages = {system(" \n\t\xe3\x80\x80"), user("hi")}; }, nullptr},
      {"skills, rules and instructions",
       [](Input& in) {
         in.context.skill_list = {{"c", "D", "s"}};
         in.context.rule_list = {{"r", "rule"}};
         in.context.instruction_list = {{"i", "desc", "", std::nullopt}};
       },
       "Available Skills (call load_skill to read instructions when needed):\n- s: D\nYou should follow below rules:\n"
       "rule\nInstructions:\n- i: desc\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Input in = basic();
    c.change(in);
    const Json body = written(in);
    EXPECT_EQ(body.contains("instructions") ? body["instructions"] : Json(), c.expected);
  }
}

TEST(ResponsesRequest, InputItemsAndFallbacks) {
  using K = BinarySource::Kind;
  const struct {
    const char* name;
    std::vector<LlmMessage> messages;
    Json expected_input;
  } kCases[] = {
      {"only system messages: the request's input", {system("S")},
       Json::array({{{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", "task"}}}}}})},
      {"a text holding an empty list", {user("[]")},
       Json::array({{{"type", "message"}, {"role", "user"}, {"content", Json::array()}}})},
      {"a text holding one part", {user(R"({"type":"text","text":"x"})")},
       Json::array({{{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", "x"}}}}}})},
      {"binary parts",
       {{LlmMessage::User{Content{std::vector<ContentPart>{
           binary("image/png", K::Base64, "QQ=="), binary("audio/mpeg", K::Url, "https://a/b.mp3"),
           binary("audio/", K::Url, "u"), binary("IMAGE/png", K::Url, "u"), binary("text/plain", K::Url, "u"),
           binary("image", K::Url, "u")}}}}},
       Json::array({{{"type", "message"},
                     {"role", "user"},
                     {"content",
                      {{{"type", "input_image"}, {"image_url", "data:image/png;base64,QQ=="}},
                       {{"type", "input_audio"}, {"input_audio", {{"data", "https://a/b.mp3"}, {"format", "mpeg"}}}},
                       {{"type", "input_audio"}, {"input_audio", {{"data", "u"}, {"format", ""}}}}}}}})},
      {"arguments that are a string", {{LlmMessage::AssistantToolCall{"c", "f", Json("{\"a\":1}")}}},
       Json::array({{{"type", "function_call"}, {"call_id", "c"}, {"name", "f"}, {"arguments", "{}"}}})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Input in = basic();
    in.messages = c.messages;
    EXPECT_EQ(written(in)["input"], c.expected_input);
  }
}

TEST(ResponsesRequest, OptionalMembers) {
  const struct {
    const char* name;
    std::function<void(Input&)> change;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } kCases[] = {
      {"defaults", [](Input&) {}, {"model", "input", "stream"}, {"tools", "temperature", "top_p", "max_output_tokens", "reasoning"}},
      {"no stream flag", [](Input& in) { in.stream = std::nullopt; }, {}, {"stream"}},
      {"an empty tool list", [](Input& in) { in.context.tool_list.clear(); }, {}, {"tools"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Input in = basic();
    c.change(in);
    const Json body = written(in);
    for (const auto& key : c.present) EXPECT_TRUE(body.contains(key)) << key;
    for (const auto& key : c.absent) EXPECT_FALSE(body.contains(key)) << key;
  }
  // A NaN temperature is kept as a member but written as null.
  Input nan = basic();
  nan.request.temperature = std::nanf("");
  EXPECT_TRUE(written(nan)["temperature"].is_null());
}

// A service-side tool ignores its name, description and parameters. A web search whose config is
// an object is written as that object; the file search with an array config and the computer use
// with no config get only their type.
TEST(ResponsesRequest, ServiceSideTools) {
  Input in = basic();
  in.context.tool_list = {
      {"search", "ignored", Json::object(), LlmToolKind::WebSearch, Json{{"type", "x"}, {"size", 2}}},
      {"files", "ignored", Json::object(), LlmToolKind::FileSearch, Json::array({1})},
      {"screen", "ignored", Json::object(), LlmToolKind::ComputerUse, std::nullopt},
  };
  EXPECT_EQ(written(in)["tools"], Json::array({{{"size", 2}, {"type", "x"}},
                                               {{"type", "file_search"}},
                                               {{"type", "computer_use"}}}));
}

}  // namespace
}  // namespace velm::react::llm::providers::testing
