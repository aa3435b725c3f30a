#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "react/llm/providers/vendors.hpp"
#include "replies.hpp"
#include "vendor_fixture.hpp"

namespace velm::react::llm::providers::testing {
namespace {

using Tokens = std::vector<std::string>;

// A text delta for message "msg_1" at output index 0.
Json text_delta(const std::string& delta) {
  return event("response.output_text.delta", {{"item_id", "msg_1"}, {"output_index", 0}, {"content_index", 0}, {"delta", delta}});
}

// Announces a function call as output item 1 with empty arguments; call_id is left out entirely
// when none is given, and the empty string case is kept as given.
Json call_added(const std::string& item_id, const std::string& name, std::optional<std::string> call_id) {
  Json item{{"type", "function_call"}, {"id", item_id}, {"name", name}, {"arguments", ""}};
  if (call_id) item["call_id"] = *call_id;
  return event("response.output_item.added", {{"output_index", 1}, {"item", item}});
}

// Adds a piece of arguments text to the call with that item id.
Json args_delta(const std::string& item_id, const std::string& delta) {
  return event("response.function_call_arguments.delta", {{"item_id", item_id}, {"output_index", 1}, {"delta", delta}});
}

// Closes a call's arguments; a non-empty value here replaces whatever the deltas built up.
Json args_done(const std::string& item_id, const std::string& arguments) {
  return event("response.function_call_arguments.done", {{"item_id", item_id}, {"output_index", 1}, {"arguments", arguments}});
}

// The parameter picks HTTPS for the parameterized test only; the TEST_F tests use the helper's
// default of plain HTTP.
class ResponsesCallTest : public VendorTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::vector<StreamItem> stream_items(const Json& reply, bool https = false) {
    standin().reset();
    standin().script(Json::array({reply}));
    OpenAiClient client(base(https), "m", kApiKey);
    auto opened = run_async(client.stream_complete(std::nullopt, request("m", true), session_, context_));
    // A stream that fails to open is returned as a single error item, so callers compare it the
    // same way as stream errors.
    if (!opened) return {err(opened.error())};
    return read_all(*opened);
  }
};

// The same vendor must handle a blocking call (stream false) and a streamed call (stream true) on
// /v1/responses, over either scheme.
TEST_P(ResponsesCallTest, BlockingAndStreamedCalls) {
  const bool https = GetParam();
  standin().script(Json::array({{{"json", responses_reply("Hello")}}}));
  DeepSeekVendor client(base(https), "m", kApiKey);
  auto reply = run_async(client.complete(std::nullopt, request("m", true), session_, context_));
  ASSERT_TRUE(reply) << reply.error().display();
  const auto& response = std::get<responses::ResponsesResponse>(reply->value);
  EXPECT_EQ(response.id, "resp_1");
  EXPECT_EQ(response.usage->total_tokens, 8u);
  const Json record = standin().requests().at(0);
  EXPECT_EQ(record["path"], "/v1/responses");
  EXPECT_EQ(record["tls"], https);
  EXPECT_EQ(record["json"]["stream"], false);

  // The empty delta between "Hel" and "lo" gives no token, as the expected list shows.
  const auto items = stream_items({{"sse", {text_delta("Hel"), text_delta(""), text_delta("lo"), completed_event()}}}, https);
  EXPECT_EQ(describe_all(items), (Tokens{"text:Hel", "text:lo", "usage:3/5/8", "done"}));
  EXPECT_EQ(standin().requests().at(0)["json"]["stream"], true);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ResponsesCallTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST_F(ResponsesCallTest, StreamedEvents) {
  const struct {
    const char* name;
    Json sse;
    Tokens expected;
  } kCases[] = {
      {"reasoning pieces",
       {event("response.reasoning_summary_text.delta", {{"item_id", "r"}, {"output_index", 0}, {"delta", "hm"}}),
        event("response.reasoning_text.delta", {{"item_id", "r"}, {"output_index", 0}, {"delta", "so"}}), completed_event()},
       {"reasoning:hm", "reasoning:so", "usage:3/5/8", "done"}},
      {"a call with its arguments",
       {call_added("i1", "f", "c1"), args_delta("i1", "{\"a\":"), args_delta("i1", "1}"), args_done("i1", ""), completed_event()},
       {"call:f:{\"a\":1}", "usage:3/5/8", "done"}},
      {"arguments given whole at the end", {call_added("i1", "f", "c1"), args_delta("i1", "x"), args_done("i1", "[2]"), completed_event()},
       {"call:f:[2]", "usage:3/5/8", "done"}},
      {"arguments that are no JSON", {call_added("i1", "f", "c1"), args_done("i1", "{oops"), completed_event()},
       {"call:f:{}", "usage:3/5/8", "done"}},
      {"arguments for an item never announced", {args_delta("i9", "{}"), completed_event()}, {"usage:3/5/8", "done"}},
      {"calls still pending at the end", {call_added("i1", "f", "c1"), call_added("i2", "g", std::nullopt), completed_event()},
       {"call:f:{}", "call:g:{}", "usage:3/5/8", "done"}},
      {"an incomplete reply ends like a completed one", {text_delta("a"), completed_event("incomplete")},
       {"text:a", "usage:3/5/8", "done"}},
      {"a failed reply runs no call",
       {call_added("i1", "f", "c1"), args_done("i1", "{}"), call_added("i2", "g", "c2"), completed_event("failed")},
       {"error:LLM error: Responses API failed (status=failed)"}},
      {"an error event", {text_delta("a"), call_added("i1", "f", "c1"), event("error", {{"message", "overloaded"}})},
       {"text:a", "error:LLM error: Responses API error: overloaded"}},
      {"a reply cut short", {text_delta("a")}, {"text:a", "error:LLM error: Stream error: the stream ended before the reply was complete"}},
      {"events after the end are not read", {completed_event(), text_delta("late")}, {"usage:3/5/8", "done"}},
      {"unknown events and the end marker are passed over",
       {event("response.created", {{"response", responses_reply("")}}), "[DONE]", text_delta("a"), completed_event()},
       {"text:a", "usage:3/5/8", "done"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe_all(stream_items({{"sse", c.sse}})), c.expected);
  }
}

// Seventeen fragments of 1,048,576 bytes (17,825,792 bytes) are past the 16,777,216-byte cap;
// sixteen would only reach it. The stream then gives a single error and no call.
TEST_F(ResponsesCallTest, ArgumentsPastTheCapEndTheStream) {
  Json events = Json::array({call_added("i1", "f", "c1")});
  const std::string fragment(1u << 20, 'x');
  for (int i = 0; i < 17; ++i) events.push_back(args_delta("i1", fragment));
  events.push_back(args_done("i1", ""));
  events.push_back(completed_event());
  EXPECT_EQ(describe_all(stream_items({{"sse", events}})),
            Tokens{"error:LLM error: Stream error: the arguments of a function call exceed 16777216 bytes"});
}

// A given call_id is kept; a missing or empty one is replaced by a generated 36-character id.
TEST_F(ResponsesCallTest, CallIds) {
  const auto items =
      stream_items({{"sse", {call_added("i1", "f", "c1"), call_added("i2", "g", std::nullopt), call_added("i3", "h", ""),
                             args_done("i1", "{}"), completed_event()}}});
  // Three calls, then usage and done, make five items.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(std::get<StreamToken::ToolCall>(items[0]->value).id, "c1");
  for (std::size_t i : {1u, 2u}) {
    const auto& id = std::get<StreamToken::ToolCall>(items[i]->value).id;
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u) << *id;
  }
}

// A blocking 401 is reported as an HTTP error, but on a stream the same reply shows up as an LLM
// error. A failed reply's message has the API key replaced with "[redacted]".
TEST_F(ResponsesCallTest, Failures) {
  const struct {
    const char* name;
    bool streamed;
    Json reply;
    std::string expected;
  } kCases[] = {
      {"401", false, {{"status", 401}, {"text", "bad key"}}, "HTTP error: HTTP 401 Unauthorized: bad key"},
      {"401 streamed", true, {{"status", 401}, {"text", "bad key"}}, "LLM error: HTTP 401 Unauthorized: bad key"},
      {"no JSON", false, {{"text", "hello"}}, "Parse error: error decoding response body"},
      {"a failed reply", false, {{"json", responses_reply("x", "failed")}}, "LLM error: Responses API failed (status=failed)"},
      {"a failed reply echoing the key", false,
       {{"json", [] {
          Json r = responses_reply("x", "failed");
          r["error"] = {{"message", std::string("bad ") + kApiKey}};
          return r;
        }()}},
       "LLM error: Responses API failed: bad [redacted]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standin().reset();
    standin().script(Json::array({c.reply}));
    OpenAiClient client(base(false), "m", kApiKey);
    std::string text;
    if (c.streamed) {
      auto opened = run_async(client.stream_complete(std::nullopt, request("m", true), session_, context_));
      text = opened ? "stream" : opened.error().display();
    } else {
      auto reply = run_async(client.complete(std::nullopt, request("m", true), session_, context_));
      text = reply ? "reply" : reply.error().display();
    }
    EXPECT_EQ(text, c.expected);
  }
}

// With an empty model on both the client and the request, the body sent names "gpt-4".
TEST_F(ResponsesCallTest, WithoutAnyModelTheRequestSaysGpt4) {
  standin().script(Json::array({{{"json", responses_reply("x")}}}));
  OpenAiClient client(base(false), "", kApiKey);
  ASSERT_TRUE(run_async(client.complete(std::nullopt, request("", true), session_, context_)));
  EXPECT_EQ(sent_body()["model"], "gpt-4");
}

}  // namespace
}  // namespace velm::react::llm::providers::testing
