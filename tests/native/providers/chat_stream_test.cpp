#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "react/llm/providers/vendors.hpp"
#include "refusing_port.hpp"
#include "replies.hpp"
#include "vendor_fixture.hpp"

namespace velm::react::llm::providers::testing {
namespace {

using Tokens = std::vector<std::string>;

Json tool_delta(int index, Json function, std::optional<std::string> id = std::nullopt) {
  Json delta{{"index", index}, {"type", "function"}, {"function", std::move(function)}};
  if (id) delta["id"] = *id;
  return {{"tool_calls", Json::array({delta})}};
}

class ChatStreamTest : public VendorTest {
 protected:
  std::vector<StreamItem> stream_items(LlmClient& client) {
    auto opened = run_async(client.stream_complete(std::nullopt, request(), session_, context_));
    if (!opened) {
      ADD_FAILURE() << opened.error().display();
      return {};
    }
    return read_all(*opened);
  }
  Tokens stream_tokens(const Json& reply, bool https = false) {
    standin().reset();
    standin().script(Json::array({reply}));
    OpenAiClient client(base(https), "m", kApiKey);
    return describe_all(stream_items(client));
  }
};

TEST_F(ChatStreamTest, TokensOfAReply) {
  const struct {
    const char* name;
    Json sse;
    Tokens expected;
  } kCases[] = {
      {"text pieces", {chat_chunk({{"content", "Hel"}}), chat_chunk({{"content", "lo"}}), chat_chunk({{"content", ""}}), "[DONE]"},
       {"text:Hel", "text:lo", "done"}},
      {"reasoning before text", {chat_chunk({{"reasoning_content", "think"}, {"content", "say"}}), "[DONE]"},
       {"reasoning:think", "text:say", "done"}},
      {"a tool call in three pieces",
       {chat_chunk(tool_delta(0, {{"name", "f"}, {"arguments", "[1,"}}, "c1")), chat_chunk(tool_delta(0, {{"arguments", "2"}})),
        chat_chunk(tool_delta(0, {{"arguments", "]"}})), chat_chunk(Json::object(), "tool_calls"), "[DONE]"},
       {"call:f:[1,2]", "done"}},
      {"calls finished by the finish reason",
       {chat_chunk(tool_delta(0, {{"name", "f"}, {"arguments", "{\"a\":1}"}})),
        chat_chunk(tool_delta(1, {{"name", "g"}, {"arguments", "[1,"}})), chat_chunk(Json::object(), "tool_calls"), "[DONE]"},
       {"call:f:{\"a\":1}", "call:g:{}", "done"}},
      {"calls finished by the end marker",
       {chat_chunk(tool_delta(0, {{"name", "f"}, {"arguments", "{}"}})), "[DONE]"}, {"call:f:{}", "done"}},
      {"legacy function call fragments make one call",
       {chat_chunk({{"function_call", {{"name", "f"}, {"arguments", "[1,"}}}}),
        chat_chunk({{"function_call", {{"arguments", "2]"}}}}), chat_chunk(Json::object(), "function_call"), "[DONE]"},
       {"call:f:[1,2]", "done"}},
      {"usage after the choices", {chat_chunk({{"content", "a"}}, "stop"), usage_chunk(3, 5), "[DONE]"},
       {"text:a", "usage:3/5/8", "done"}},
      {"a finished reply without the end marker", {chat_chunk({{"content", "a"}}, "stop")}, {"text:a", "done"}},
      {"a reply cut short", {chat_chunk({{"content", "a"}})},
       {"text:a", "error:LLM error: Stream error: the stream ended before the reply was complete"}},
      {"an error object in the stream",
       {chat_chunk({{"content", "a"}}), Json{{"error", {{"message", "overloaded"}}}}, chat_chunk({{"content", "b"}}, "stop"), "[DONE]"},
       {"text:a", "error:LLM error: overloaded"}},
      {"an error object after a pending call",
       {chat_chunk(tool_delta(0, {{"name", "f"}, {"arguments", "{"}})), Json{{"error", "quota"}}, "[DONE]"},
       {"error:LLM error: quota"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stream_tokens({{"sse", c.sse}}), c.expected);
  }
}

TEST_F(ChatStreamTest, OverHttpsWithTheStreamedRequest) {
  EXPECT_EQ(stream_tokens({{"sse", {chat_chunk({{"content", "é"}}, "stop"), "[DONE]"}}}, true), (Tokens{"text:é", "done"}));
  const Json record = standin().requests().at(0);
  EXPECT_EQ(record["tls"], true);
  EXPECT_EQ(record["json"]["stream"], true);
  bool accepts_events = false;
  for (const auto& h : record["headers"]) accepts_events |= h[0] == "Accept" && h[1] == "text/event-stream";
  EXPECT_TRUE(accepts_events);
}

TEST_F(ChatStreamTest, ACharacterSplitBetweenPiecesArrivesWhole) {
  const std::string body = "data: " + chat_chunk({{"content", "héllo"}}, "stop").dump() + "\n\ndata: [DONE]\n\n";
  const std::size_t inside = body.find("\xC3") + 1;
  EXPECT_EQ(stream_tokens({{"text", body},
                           {"chunked", true},
                           {"headers", {{"content-type", "text/event-stream"}}},
                           {"steps", {{{"send", inside}}, {{"stall", 0.2}}}}}),
            (Tokens{"text:héllo", "done"}));
}

TEST_F(ChatStreamTest, IdsOfCallsTheServiceLeftUnnamed) {
  standin().script(Json::array({{{"sse", {chat_chunk(tool_delta(0, {{"name", "f"}, {"arguments", "{}"}}, "c7")),
                                          chat_chunk(tool_delta(1, {{"name", "g"}, {"arguments", "{}"}})),
                                          chat_chunk({{"function_call", {{"name", "h"}, {"arguments", "{}"}}}}), "[DONE]"}}}}));
  OpenAiClient client(base(false), "m", kApiKey);
  const auto items = stream_items(client);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(std::get<StreamToken::ToolCall>(items[0]->value).id, "c7");
  for (std::size_t i : {1u, 2u}) {
    const auto& id = std::get<StreamToken::ToolCall>(items[i]->value).id;
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u) << *id;
  }
}

TEST_F(ChatStreamTest, FailuresBeforeAndDuringTheStream) {
  http::testing::RefusingPort refusing;
  const struct {
    const char* name;
    std::string base;
    Json reply;
    std::string expected_start;  // of the call's error, or of the last item
  } kCases[] = {
      {"refused", refusing.base(), nullptr, "LLM error: Request failed: connection refused or unreachable: "},
      {"401", base(false), {{"status", 401}, {"text", "bad key"}}, "LLM error: HTTP 401 Unauthorized: bad key"},
      {"broken mid-body", base(false),
       {{"sse", {chat_chunk({{"content", "a"}}), chat_chunk({{"content", "b"}}, "stop"), "[DONE]"}},
        {"steps", {{{"send", 20}}, {{"close", true}}}}},
       "error:LLM error: Stream error: connection reset or closed early, service unavailable: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standin().reset();
    if (!c.reply.is_null()) standin().script(Json::array({c.reply}));
    OpenAiClient client(c.base, "m", kApiKey);
    auto opened = run_async(client.stream_complete(std::nullopt, request(), session_, context_));
    const std::string last = opened ? describe_all(read_all(*opened)).back() : opened.error().display();
    EXPECT_TRUE(last.starts_with(c.expected_start)) << last;
  }
}

TEST_F(ChatStreamTest, ToolCallArgumentsPastTheCapEndTheStream) {
  // Many fragments that never close the value: 17 of 1 MiB, past the 16 MiB cap.
  Json events = Json::array({chat_chunk(tool_delta(0, {{"name", "f"}, {"arguments", "{\"a\":\""}}, "c1"))});
  const std::string fragment(1u << 20, 'x');
  for (int i = 0; i < 17; ++i) events.push_back(chat_chunk(tool_delta(0, {{"arguments", fragment}})));
  events.push_back(chat_chunk(tool_delta(0, {{"arguments", "\"}"}}), "tool_calls"));
  events.push_back("[DONE]");
  EXPECT_EQ(stream_tokens({{"sse", events}}),
            Tokens{"error:LLM error: Stream error: the arguments of tool call 0 exceed 16777216 bytes"});
}

TEST_F(ChatStreamTest, TheReaderStopsAsSoonAsTheConsumerLetsGo) {
  standin().script(Json::array({{{"sse", {chat_chunk({{"content", "a"}}), chat_chunk({{"content", "b"}}, "stop"), "[DONE]"}},
                                 {"steps", {{{"send", 10}}, {{"wait", "never"}}}}}}));
  OpenAiClient client(base(false), "m", kApiKey);
  {
    auto opened = run_async(client.stream_complete(std::nullopt, request(), session_, context_));
    ASSERT_TRUE(opened) << opened.error().display();
  }
  EXPECT_TRUE(standin().wait_for_outcome("client_gone", 1, 5)) << "the connection is let go while the service stalls";
}

TEST_F(ChatStreamTest, AnIdleStreamTimesOut) {
  standin().script(Json::array({{{"sse", {chat_chunk({{"content", "a"}}), chat_chunk({{"content", "b"}}, "stop"), "[DONE]"}},
                                 {"steps", {{{"send", static_cast<int>(chat_chunk({{"content", "a"}}).dump().size() + 8)}},
                                            {{"wait", "never"}}}}}}));
  OpenAiClient client(base(false), "m", kApiKey, VendorOptions{std::chrono::milliseconds(300)});
  const Tokens tokens = describe_all(stream_items(client));
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], "text:a");
  EXPECT_TRUE(tokens[1].starts_with("error:LLM error: Stream error: timed out: ")) << tokens[1];
}

TEST_F(ChatStreamTest, StreamedRequestLogLines) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<LlmClient>()> make;
    std::vector<std::string> expected_starts;
  } kCases[] = {
      {"openai", [] { return std::make_unique<OpenAiClient>(base(false), "m", kApiKey); },
       {"react::llm::vendor::openai Req: {\"model\":\"m\""}},
      {"nvidia", [] { return std::make_unique<NvidiaVendor>(base(false), "m", kApiKey); },
       {"react::llm::vendor::nvidia Req: {\"model\":\"m\""}},
      {"openrouter", [] { return std::make_unique<OpenRouterVendor>(base(false), "m", kApiKey); }, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standin().reset();
    standin().script(Json::array({{{"sse", {chat_chunk({{"content", "a"}}, "stop"), "[DONE]"}}}}));
    VendorLog log;
    auto client = c.make();
    stream_items(*client);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), c.expected_starts.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.expected_starts[i])) << lines[i];
  }
}

}  // namespace
}  // namespace velm::react::llm::providers::testing
