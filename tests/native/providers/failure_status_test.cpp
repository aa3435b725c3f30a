// The status of the service's reply travels with a failed call's error, for both APIs, blocking
// and streamed; failures without a non-2xx reply carry none, whatever their text says.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "react/llm/providers/vendors.hpp"
#include "refusing_port.hpp"
#include "replies.hpp"
#include "vendor_fixture.hpp"

namespace velm::react::llm::providers::testing {
namespace {

TEST_F(VendorTest, AFailedCallCarriesTheStatusOfTheReply) {
  // A port with no service, used for the cases whose reply is null, so the call fails before any
  // HTTP status exists.
  http::testing::RefusingPort refusing;
  // This text looks like a status line, but it sits inside a 200 reply, so the expected status
  // stays empty; the status must not be parsed from text.
  const std::string in_band = "HTTP 400 Bad Request: said inside a 200 reply";
  const struct {
    const char* name;
    bool responses;
    bool streamed;
    Json reply;  // null: no service at the address
    std::optional<int> expected;
  } kCases[] = {
      {"400 to a chat call", false, false, {{"status", 400}, {"text", "malformed"}}, 400},
      {"413 to a streamed chat call", false, true, {{"status", 413}, {"text", "too large"}}, 413},
      {"400 to a Responses call", true, false, {{"status", 400}, {"text", "malformed"}}, 400},
      {"413 to a streamed Responses call", true, true, {{"status", 413}, {"text", "too large"}}, 413},
      {"500 to a chat call", false, false, {{"status", 500}}, 500},
      {"an error object with status 200", false, false, {{"json", {{"error", {{"message", in_band}}}}}}, std::nullopt},
      {"an error event in a streamed chat reply", false, true,
       {{"sse", {chat_chunk({{"content", "a"}}), Json{{"error", {{"message", in_band}}}}, "[DONE]"}}}, std::nullopt},
      {"an error event in a streamed Responses reply", true, true, {{"sse", {event("error", {{"message", in_band}})}}},
       std::nullopt},
      {"no service", false, false, nullptr, std::nullopt},
      {"no service for a stream", false, true, nullptr, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standin().reset();
    // Nothing is scripted for the no-service cases; the client is pointed at the refusing port
    // instead.
    if (!c.reply.is_null()) standin().script(Json::array({c.reply}));
    OpenAiClient client(c.reply.is_null() ? refusing.base() : base(false), "m", kApiKey);
    std::optional<LlmError> failure;
    // A streamed call can fail in two places: when the stream is opened (a non-2xx reply), or
    // later as an error item at the end of the stream.
    if (c.streamed) {
      auto opened = run_async(client.stream_complete(std::nullopt, request("m", c.responses), session_, context_));
      if (!opened) {
        failure = opened.error();
      } else if (auto items = read_all(*opened); !items.empty() && !items.back()) {
        failure = items.back().error();
      }
    } else {
      auto reply = run_async(client.complete(std::nullopt, request("m", c.responses), session_, context_));
      if (!reply) failure = reply.error();
    }
    // Every case is built to fail, so a success here means the case itself is wrong.
    ASSERT_TRUE(failure) << "the call did not fail";
    EXPECT_EQ(failure->http_status, c.expected) << failure->display();
  }
}

}  // namespace
}  // namespace velm::react::llm::providers::testing
