#include <string>

#include <gtest/gtest.h>

#include "react/llm/providers/vendors.hpp"
#include "replies.hpp"
#include "vendor_fixture.hpp"

namespace velm::react::llm::providers::testing {
namespace {

// Every call path goes through a proxy named by the environment: plain HTTP as absolute-form
// requests, HTTPS through a CONNECT tunnel.
TEST_F(VendorTest, EveryCallPathGoesThroughTheProxyOfTheEnvironment) {
  const struct {
    const char* variable;
    bool https;
    const char* method;
  } kSchemes[] = {{"http_proxy", false, "POST"}, {"https_proxy", true, "CONNECT"}};
  for (const auto& scheme : kSchemes) {
    SCOPED_TRACE(scheme.variable);
    standin().reset();
    // The replies are scripted in the order they are used: chat blocking, chat streamed, Responses
    // blocking, Responses streamed, matching the loop below (chat first, then complete before
    // stream_complete).
    standin().script(Json::array({{{"json", chat_reply("a")}},
                                  {{"sse", {chat_chunk({{"content", "b"}}, "stop"), "[DONE]"}}},
                                  {{"json", responses_reply("c")}},
                                  {{"sse", {event("response.output_text.delta", {{"item_id", "m"}, {"output_index", 0},
                                                                                 {"content_index", 0}, {"delta", "d"}}),
                                            completed_event()}}}}));
    ScopedEnv env;
    // The proxy variable is set before the client is built and left in place for all four calls.
    env.set(scheme.variable, standin().proxy_url());
    OpenAiClient client(base(scheme.https), "m", kApiKey);
    for (bool api_mode : {false, true}) {
      SCOPED_TRACE(api_mode ? "responses" : "chat");
      auto reply = run_async(client.complete(std::nullopt, request("m", api_mode), session_, context_));
      ASSERT_TRUE(reply) << reply.error().display();
      auto opened = run_async(client.stream_complete(std::nullopt, request("m", api_mode), session_, context_));
      ASSERT_TRUE(opened) << opened.error().display();
      // A stream that ends in "done" shows the whole reply passed through the proxy, not just the
      // opening.
      EXPECT_EQ(describe_all(read_all(*opened)).back(), "done");
    }
    const Json log = standin().proxy_log();
    ASSERT_FALSE(log.empty());
    // Every connection the proxy logged must use the scheme's method: POST for plain HTTP and
    // CONNECT for HTTPS.
    for (const auto& entry : log) EXPECT_EQ(entry["method"], scheme.method);
    const Json records = standin().requests();
    // Four calls, so four requests; an extra one here would mean a retry or a duplicate request.
    ASSERT_EQ(records.size(), 4u);
    for (const auto& record : records) {
      EXPECT_EQ(record["tls"], scheme.https);
      // Only a proxy sends the absolute form of the target.
      if (!scheme.https) EXPECT_TRUE(record["target"].get<std::string>().starts_with("http://")) << record["target"];
    }
  }
}

}  // namespace
}  // namespace velm::react::llm::providers::testing
