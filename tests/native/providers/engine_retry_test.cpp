/*
 * Checks which failed first calls the ReAct engine retries: each case scripts a first reply
 * followed by a good one, so a retried run answers "ok" after two requests and a run that is not
 * retried fails after one. The vendor client comes from build_vendor and sits behind an
 * LlmProvider wrapped in ArcLlmClient, the same chain an agent uses.
 */
#include <string>

#include <gtest/gtest.h>

#include "react/engine/engine_builder.hpp"
#include "agent/build_vendor.hpp"
#include "react/llm/providers/router.hpp"
#include "replies.hpp"
#include "vendor_fixture.hpp"

namespace velm::react::llm::providers::testing {
namespace {

// The engine retries a failed LLM call when the error's text names a transient failure; the
// vendor clients' texts must name exactly those failures.
TEST_F(VendorTest, TheEngineRetriesTransientFailuresOnly) {
  // Transport cut-offs and statuses 503 and 429 count as transient; 401, 400 and a body holding no
  // chat completion do not.
  const struct {
    const char* name;
    Json first_reply;
    bool retried;
  } kCases[] = {
      {"closed while the body is read", {{"json", chat_reply("x")}, {"steps", {{{"send", 5}}, {{"close", true}}}}}, true},
      {"503", {{"status", 503}, {"text", "busy"}}, true},
      {"429", {{"status", 429}, {"text", "slow"}}, true},
      {"401", {{"status", 401}, {"text", "bad key"}}, false},
      {"400", {{"status", 400}, {"text", "bad request"}}, false},
      {"no chat completion", {{"json", {{"error", "x"}}}}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standin().reset();
    // The second reply's "Final Answer: ok" is what the engine returns as "ok", but only if it
    // makes a second request.
    standin().script(Json::array({c.first_reply, {{"json", chat_reply("Final Answer: ok")}}}));
    auto provider = std::make_shared<LlmProvider>();
    auto choice = velm::agent::build_vendor(vendor_config("m", base(false), kApiKey));
    provider->register_vendor(choice.name, choice.client);
    auto engine = ReActEngineBuilder().llm(std::make_unique<ArcLlmClient>(provider)).build();
    ASSERT_TRUE(engine);
    auto answer = run_async((*engine)->react(std::nullopt, request(), session_, context_));
    EXPECT_EQ(answer.has_value(), c.retried) << (answer ? *answer : answer.error().display());
    if (answer) EXPECT_EQ(*answer, "ok");
    // The request count tells a retry apart from a fresh success: 2 when retried, otherwise
    // exactly 1.
    EXPECT_EQ(standin().requests().size(), c.retried ? 2u : 1u);
  }
}

}  // namespace
}  // namespace velm::react::llm::providers::testing
