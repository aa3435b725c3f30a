/*
 * Tests reading ResponsesResponse from a recorded reply and from hand-built bodies. Output items
 * and content parts are chosen by their type member; a type the reader does not model, or one
 * spelled in a different case, becomes Other. The edge table pins the exact message for each
 * rejected body. Later tests compare reading from text with reading from an already parsed JSON
 * value, and the last one checks how read_responses_reply turns failed replies into LlmError
 * texts.
 */
#include "react/llm/wire/responses/response.hpp"

#include <string>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace velm::react::llm::responses {
namespace {

using react::testing::fixture;
using Part = ResponsesContentPart;
using Item = ResponsesItem;

// The fixture holds five items in order: reasoning, web search call, message, function call, and
// one kept only as Other.
TEST(ResponsesReply, ReadsItemsPartsAndUsage) {
  auto reply = record::read_text<ResponsesResponse>(fixture("responses_reply.json"));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->status, "completed");
  EXPECT_EQ(reply->created_at, 1741476542u);
  ASSERT_EQ(reply->output.size(), 5u);
  EXPECT_EQ(std::get<Item::Reasoning>(reply->output[0].value).summary[0].text,
            "**Checking the weather** I look up both cities.");
  EXPECT_EQ(std::get<Item::WebSearchCall>(reply->output[1].value).id, "ws_67ccf18f64008190a39b619f4c8455ef");
  const auto& message = std::get<Item::Message>(reply->output[2].value);
  EXPECT_EQ(message.role, "assistant");
  const auto& text = std::get<Part::OutputText>(message.content[0].value);
  EXPECT_EQ(text.text, "Zürich is 14 °C and rainy [1].");
  ASSERT_EQ(text.annotations.size(), 1u);
  // Annotations stay as JSON values, so their members are read by key.
  EXPECT_EQ(text.annotations[0]["type"], "url_citation");
  EXPECT_EQ(std::get<Item::FunctionCall>(reply->output[3].value),
            (Item::FunctionCall{"fc_12345xyz", "call_12345xyz", "get_weather", R"({"location":"Paris, France"})"}));
  EXPECT_TRUE(std::holds_alternative<Item::Other>(reply->output[4].value));
  ASSERT_TRUE(reply->usage);
  EXPECT_EQ(reply->usage->total_tokens, 476u);
  // Output token details are kept as raw JSON.
  EXPECT_EQ(reply->usage->output_tokens_details, Json::parse(R"({"reasoning_tokens":64})"));
}

// Builds a reply with the five required members. Added members must begin with a comma, so
// reply_with("") is already a full valid reply.
std::string reply_with(const std::string& members) {
  return R"({"id":"r","object":"response","created_at":1,"status":"completed","model":"m")" + members + "}";
}

// Rows with a null error must read; the rest must fail with exactly that message.
TEST(ResponsesReply, EdgeCases) {
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // null: reads
  };
  // The required members are id, object, created_at, status and model. output may be absent but
  // not null, while usage may be absent or null. Counts are u32, so 4294967295 reads and
  // 4294967296 fails; created_at is u64, so -3 and 1.5 fail. A repeated declared member fails even
  // when both copies are null, and undeclared members are skipped even when repeated. With object
  // and status both missing, object is the one named.
  const Case cases[] = {
      {"required members only", reply_with(""), nullptr},
      {"null usage", reply_with(R"(,"usage":null)"), nullptr},
      {"usage without total", reply_with(R"(,"usage":{"input_tokens":1,"output_tokens":2})"), "missing field `total_tokens`"},
      {"null output", reply_with(R"(,"output":null)"), "invalid type: null, expected a sequence"},
      {"null status", R"({"id":"r","object":"o","created_at":1,"status":null,"model":"m"})",
       "invalid type: null, expected a string"},
      {"fractional created_at", R"({"id":"r","object":"o","created_at":1.5,"status":"s","model":"m"})",
       "invalid type: floating point `1.5`, expected u64"},
      {"negative created_at", R"({"id":"r","object":"o","created_at":-3,"status":"s","model":"m"})",
       "invalid value: integer `-3`, expected u64"},
      {"largest count", reply_with(R"(,"usage":{"input_tokens":4294967295,"output_tokens":0,"total_tokens":0})"), nullptr},
      {"count past 32 bits", reply_with(R"(,"usage":{"input_tokens":4294967296,"output_tokens":0,"total_tokens":0})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"undeclared members", reply_with(R"(,"error":null,"tools":[{"x":[1]}],"metadata":{},"instructions":"i")"), nullptr},
      {"id twice", R"({"id":"r","id":"r","object":"o","created_at":1,"status":"s","model":"m"})", "duplicate field `id`"},
      {"usage twice after null", reply_with(R"(,"usage":null,"usage":null)"), "duplicate field `usage`"},
      {"object and status missing", R"({"id":"r","created_at":1,"model":"m"})", "missing field `object`"},
      {"array form", R"(["r","response",1,"completed","m"])", nullptr},
      {"short array form", R"(["r","response"])", "invalid length 2, expected struct ResponsesResponse with 7 elements"},
      {"usage array with input only", R"(["r","response",1,"completed","m",[],[5]])",
       "invalid length 2, expected struct ResponsesUsage with 5 elements"},
      {"usage array ending before total", R"(["r","response",1,"completed","m",[],[5,null,6,null]])",
       "invalid length 4, expected struct ResponsesUsage with 5 elements"},
      {"usage array past five", R"(["r","response",1,"completed","m",[],[5,null,6,null,11,0]])", "trailing characters"},
      {"trailing text", reply_with("") + "x", "trailing characters"},
      {"body of the wrong kind", "\"r\"", "invalid type: string \"r\", expected struct ResponsesResponse"},
      {"usage of the wrong kind", reply_with(R"(,"usage":7)"), "invalid type: integer `7`, expected struct ResponsesUsage"},
      // output items and content parts
      {"message with only its tag", reply_with(R"(,"output":[{"type":"message"}])"), nullptr},
      {"message content null", reply_with(R"(,"output":[{"type":"message","content":null}])"),
       "invalid type: null, expected a sequence"},
      {"message content as text", reply_with(R"(,"output":[{"type":"message","content":"hi"}])"),
       "invalid type: string \"hi\", expected a sequence"},
      {"arguments as object", reply_with(R"(,"output":[{"type":"function_call","arguments":{}}])"),
       "invalid type: map, expected a string"},
      {"integer tag from the body", reply_with(R"(,"output":[{"type":1}])"),
       "invalid type: integer `1`, expected variant identifier"},
      {"integer tag of a part", reply_with(R"(,"output":[{"type":"message","content":[{"type":0,"text":"t"},{"type":9}]}])"),
       nullptr},
      {"boolean tag of a part", reply_with(R"(,"output":[{"type":"message","content":[{"type":true}]}])"),
       "invalid type: boolean `true`, expected variant identifier"},
      {"output text without text", reply_with(R"(,"output":[{"type":"message","content":[{"type":"output_text"}]}])"),
       "missing field `text`"},
      {"null annotations",
       reply_with(R"(,"output":[{"type":"message","content":[{"type":"output_text","text":"t","annotations":null}]}])"),
       "invalid type: null, expected a sequence"},
      {"audio without format",
       reply_with(R"(,"output":[{"type":"message","content":[{"type":"input_audio","input_audio":{"data":"d"}}]}])"),
       "missing field `format`"},
      {"refusal without text", reply_with(R"(,"output":[{"type":"message","content":[{"type":"refusal"}]}])"), nullptr},
      {"item id twice", reply_with(R"(,"output":[{"type":"web_search_call","id":"a","id":"a"}])"), "duplicate field `id`"},
      {"item without tag", reply_with(R"(,"output":[{"id":"a"}])"), "missing field `type`"},
      {"item tag twice", reply_with(R"(,"output":[{"type":"message","type":"message"}])"), "duplicate field `type`"},
      {"undeclared member twice", reply_with(R"(,"output":[{"type":"message","status":1,"status":2}])"), nullptr},
      {"item array form", reply_with(R"(,"output":[["function_call","i","c","n","{}"]])"), nullptr},
      {"output item array too long", reply_with(R"(,"output":[["function_call_output","c","o","x","y"]])"),
       "invalid length 4, expected 2 elements in sequence"},
      {"part array form too short", reply_with(R"(,"output":[{"type":"message","content":[["input_text"]]}])"),
       "invalid length 0, expected struct variant ResponsesContentPart::InputText with 1 element"},
      {"item of the wrong kind", reply_with(R"(,"output":[3])"),
       "invalid type: integer `3`, expected internally tagged enum ResponsesItem"},
      {"part of the wrong kind", reply_with(R"(,"output":[{"type":"message","content":["x"]}])"),
       "invalid type: string \"x\", expected internally tagged enum ResponsesContentPart"},
  };
  // For items and parts: a message needs only its tag, output_text needs text, refusal does not,
  // input_audio needs format, and content and annotations must be arrays, not null. When reading
  // from text, an integer tag fails on an item but reads on a part; a boolean tag fails on a part.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = record::read_text<ResponsesResponse>(c.body);
    // Array forms start with the tag, and the count in the message leaves it out. The five-element
    // function_call_output array reports 4 against the 2 members it expects, and a bare input_text
    // reports 0 against 1. A whole reply array reads with only its five required members, though
    // the message counts seven.
    if (!c.error) {
      EXPECT_TRUE(reply) << reply.error().display();
    } else {
      ASSERT_FALSE(reply);
      // A usage array must fill all five slots; read from text, a sixth element is reported as
      // trailing characters.
      EXPECT_EQ(reply.error().message, c.error);
    }
  }
}

// Tags match case-sensitively, so Message and Output_text become Other. A summary entry may be an
// object or a one-element array, and a part tagged 0 reads as InputText.
TEST(ResponsesReply, ReadsTagsAndMembersExactly) {
  auto reply = record::read_text<ResponsesResponse>(reply_with(
      R"(,"output":[{"type":"Message"},{"id":"rs","type":"reasoning","summary":[{"type":"summary_text","text":"s"},["t"]]},)"
      R"({"type":"message","content":[{"type":"Output_text"},{"type":0,"text":"in"}]}])"));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_TRUE(std::holds_alternative<Item::Other>(reply->output[0].value));
  EXPECT_EQ(std::get<Item::Reasoning>(reply->output[1].value),
            (Item::Reasoning{{ResponsesReasoningSummary{"s"}, ResponsesReasoningSummary{"t"}}}));
  const auto& parts = std::get<Item::Message>(reply->output[2].value).content;
  EXPECT_TRUE(std::holds_alternative<Part::Other>(parts[0].value));
  EXPECT_EQ(std::get<Part::InputText>(parts[1].value).text, "in");
}

// From an already parsed value, an integer item tag of 1 selects FunctionCall, and a sixth usage
// element is reported as invalid length 6 rather than trailing text. A lone object given where a
// list is wanted fails as a map.
TEST(ResponsesReply, ParsedValuesAcceptIntegerItemTagsAndCountSurplus) {
  auto item = record::read_parsed<ResponsesItem>(Json::parse(R"({"type":1,"name":"f"})"));
  ASSERT_TRUE(item) << item.error().display();
  EXPECT_EQ(std::get<Item::FunctionCall>(item->value).name, "f");
  auto usage = record::read_parsed<ResponsesUsage>(Json::parse("[1,null,2,null,3,4]"));
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().message, "invalid length 6, expected 5 elements in sequence");
  auto items = record::read_parsed<std::vector<ResponsesItem>>(Json::parse(R"({"type":"message"})"));
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().message, "invalid type: map, expected a sequence");
}

// Any body that does not read gives the fixed decode text. A reply with status failed gives an
// LlmError carrying the error member's message, or naming the status when that member is null. A
// completed reply reads.
TEST(ResponsesReply, ReplyFailuresBecomeLlmErrors) {
  struct Case {
    const char* name;
    std::string body;
    const char* display;
  };
  const Case cases[] = {
      {"not a reply", "<html>", "Parse error: error decoding response body"},
      {"failed with a message",
       reply_with("").replace(reply_with("").find("completed"), 9, "failed").insert(1, R"("error":{"code":"server_error","message":"The model failed."},)"),
       "LLM error: Responses API failed: The model failed."},
      {"failed without a message", R"({"id":"r","object":"response","created_at":1,"status":"failed","model":"m","error":null})",
       "LLM error: Responses API failed (status=failed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = read_responses_reply(c.body);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(), c.display);
  }
  EXPECT_TRUE(read_responses_reply(reply_with("")));
}

}  // namespace
}  // namespace velm::react::llm::responses
