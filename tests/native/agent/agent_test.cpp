/*
 * Tests the agent end to end against a scripted rig. The areas covered are the rate-limit and
 * circuit-breaker defaults, tool registration across clones, runs that call tools and keep
 * history, error hooks, streamed runs through plugins, and saving and restoring a session. Each
 * test builds an AgentRig from a list of scripted LLM replies, one per LLM call in turn. Hooks
 * registered with rig.watch write lines to rig.journal, and run_async drives each async agent call
 * to completion. Assertions then read back the session messages, the journal, the script's
 * recorded calls and the metrics snapshot, so what each run leaves behind is checked: history,
 * cached engine and counters.
 */
#include "agent/agent.hpp"

#include <gtest/gtest.h>

#include "agent_rig.hpp"
#include "config/temp_dir.hpp"
#include "react/engine/test_tools.hpp"

namespace velm::agent {
namespace {

using react::LlmMessage;
using react::testing::answer;
using react::testing::AsyncFnTool;
using react::testing::calls;
using react::testing::SyncTool;
using testing::AgentRig;
using testing::run_async;

// A synchronous tool that returns the "text" argument under "echoed", or an empty string when that
// argument is absent. The name parameter lets a test register a second copy without a name clash.
std::shared_ptr<react::Tool> echo_tool(std::string name = "echo") {
  return std::make_shared<SyncTool>(std::move(name), [](const Json& args) -> Result<Json, react::ToolError> {
    return Json{{"echoed", args.value("text", "")}};
  });
}

// Adds token usage to a scripted reply so metrics and the on_complete hook have numbers to report.
// std::get<0> takes the reply's first alternative, so this is meant for successful answers, not
// scripted errors.
react::llm::LlmResponse with_usage(react::llm::LlmResponse reply, std::uint32_t input, std::uint32_t output) {
  // The total is input plus output, so 7 and 3 give the total_tokens=10 the run test expects.
  std::get<0>(reply.value).usage = react::llm::chat::Usage{input, output, input + output, std::nullopt};
  return reply;
}

// With no scripted replies the agent still gets a rate limiter and a circuit breaker from the
// defaults: 40 requests in a 60-second window. The config's own rate_limit group stays empty.
TEST(Agent, ANewAgentLimitsAndBreaksWithTheDefaults) {
  AgentRig rig({});
  const auto& resilience = rig.agent.resilience();
  EXPECT_EQ(resilience.rate_limit_remaining(), 40u);
  ASSERT_TRUE(resilience.rate_limiter && resilience.circuit_breaker);
  EXPECT_EQ(resilience.settings.window, std::chrono::seconds(60));
  EXPECT_FALSE(rig.agent.config().rate_limit) << "the configuration keeps its absent groups";
  Agent clone = rig.agent.clone();
  auto breaker = clone.resilience();  // copies share the breaker's state
  // Five failures open the breaker. Checking the original agent, not the clone, shows the clone
  // did not get a fresh breaker.
  for (int i = 0; i < 5; ++i) breaker.record_failure();
  EXPECT_EQ(rig.agent.resilience().circuit_state(), react::CircuitState::Open);
}

// Tool sets diverge after a clone. The clone keeps what the original had when it was cloned, but
// neither side sees the other's later additions.
TEST(Agent, ToolsAreTheAgentsOwnAfterACloneChangesThem) {
  AgentRig rig({});
  ASSERT_TRUE(rig.agent.try_add_tool(echo_tool()));
  Agent clone = rig.agent.clone();
  ASSERT_TRUE(clone.try_add_tool(echo_tool("extra")));
  EXPECT_FALSE(rig.agent.tools().contains("extra"));
  EXPECT_TRUE(clone.tools().contains("echo"));

  auto again = rig.agent.try_add_tool(echo_tool());
  // A duplicate name is refused with an error rather than replacing the registered tool.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Execution failed: Tool execution failed: duplicate tool: echo");

  rig.agent.mark_mcp_tool("echo");
  rig.agent.mark_mcp_tool("echo");
  // Marking the same name twice leaves one entry, and the mark is not seen by the clone made
  // earlier.
  EXPECT_EQ(rig.agent.tools().mcp_tools().size(), 1u);
  EXPECT_FALSE(clone.tools().mcp_tools().contains("echo"));
}

// add_mcp_tool leaves a tool already registered under the name in place, whether sync or async,
// yet still marks the name as MCP. A free name gets the new async tool.
TEST(Agent, AnMcpToolTakesOnlyAFreeNameAndCountsAsMcpEitherWay) {
  AgentRig rig({});
  ASSERT_TRUE(rig.agent.try_add_tool(echo_tool("fs_sync")));
  ASSERT_TRUE(rig.agent.try_add_async_tool(std::make_shared<AsyncFnTool>("fs_async", nullptr)));
  Agent clone = rig.agent.clone();
  for (const char* name : {"fs_sync", "fs_async", "fs_new"}) {
    rig.agent.add_mcp_tool(std::make_shared<AsyncFnTool>(name, nullptr));  // a refusal is only logged
  }
  // The description still comes from the original SyncTool, so the MCP tool did not replace it.
  EXPECT_EQ(rig.agent.tools().sync_tools().at("fs_sync")->description(), "sync fs_sync");
  // The two are fs_async, the original, and fs_new. The refused fs_sync never became async.
  EXPECT_EQ(rig.agent.tools().async_tool_names().size(), 2u);
  EXPECT_TRUE(rig.agent.tools().get_async("fs_new"));
  EXPECT_EQ(rig.agent.tools().mcp_tools(), (std::set<std::string, std::less<>>{"fs_async", "fs_new", "fs_sync"}));
  EXPECT_FALSE(clone.tools().contains("fs_new"));
}

TEST(Agent, ARunCallsAToolKeepsTheHistoryAndReusesItsEngine) {
  // The first reply asks for one echo call with id c1. The second gives the final answer with 7
  // input and 3 output tokens. The third answers the next run.
  AgentRig rig({{calls({{"c1", "echo", R"({"text":"hi"})"}})}, {with_usage(answer("Final Answer: done"), 7, 3)},
                {answer("second")}});
  rig.watch(HookEvent::OnComplete);
  rig.watch(HookEvent::BeforeToolCall);
  ASSERT_TRUE(rig.agent.try_add_tool(echo_tool()));
  EXPECT_FALSE(rig.agent.has_cached_engine());

  auto first = run_async(rig.agent.react(react::Content{"say hi"}));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, "done");
  EXPECT_TRUE(rig.agent.has_cached_engine());
  const auto messages = rig.messages();
  // The five are: the user task, the assistant's tool request (not checked here), the tool result,
  // the assistant text, and the extracted answer "done" appended as a last assistant message.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0], (LlmMessage{LlmMessage::User{react::Content{"say hi"}}}));
  EXPECT_EQ(messages[2], (LlmMessage{LlmMessage::ToolResult{"c1", R"({"echoed":"hi"})"}}));
  EXPECT_EQ(messages[3], (LlmMessage{LlmMessage::Assistant{"Final Answer: done"}}));
  EXPECT_EQ(messages[4], (LlmMessage{LlmMessage::Assistant{"done"}}));
  // before_tool_call sees the arguments with the call id injected as __call_id__. on_complete
  // fires twice, once with the answer and once with the token total.
  EXPECT_EQ(rig.journal->lines(), (std::vector<std::string>{
                                      R"(h before_tool_call call_id=c1 tool_args={"__call_id__":"c1","text":"hi"} tool_name=echo)",
                                      "h on_complete answer=done", "h on_complete total_tokens=10"}));
  const auto metrics = rig.agent.metrics()->snapshot();
  EXPECT_EQ(metrics.run_count, 1u);
  EXPECT_EQ(metrics.tool_call_count, 1u);
  EXPECT_EQ(metrics.input_tokens, 7u);

  ASSERT_EQ(*run_async(rig.agent.react(react::Content{"again"})), "second");
  const auto seen = rig.script->calls();
  ASSERT_EQ(seen.size(), 3u);
  // Six is the first run's five messages plus the new user message.
  EXPECT_EQ(seen[2].session.size(), 6u) << "the second run sees the first one's history";
  EXPECT_EQ(seen[2].persona, "persona");
  EXPECT_EQ(rig.agent.metrics()->snapshot().tool_call_count, 1u) << "a cached engine's earlier calls are not counted again";
}

// Each case first runs successfully so an engine is cached, then fails on a parse error. With
// Continue or Error decisions the run still returns the original error, not the hook's own
// message. Abort turns the failure into an answer with a fixed text. In every case the cached
// engine is dropped.
TEST(Agent, AFailedRunReportsToTheErrorHooksAndBuildsAnew) {
  const struct {
    const char* name;
    HookDecision on_error;
    std::string outcome;
  } kCases[] = {
      {"continue", HookDecision{}, "error Session error: ReAct run error: LLM error: Parse error: bad"},
      {"error", HookDecision{HookDecision::Error{"hook says no"}}, "error Session error: ReAct run error: LLM error: Parse error: bad"},
      {"abort", HookDecision{HookDecision::Abort{}}, "answer LLM call aborted by hook"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AgentRig rig({{answer("ok")}, {react::LlmError{react::LlmError::Parse{"bad"}}}});
    rig.watch(HookEvent::OnError, c.on_error);
    ASSERT_TRUE(run_async(rig.agent.react(react::Content{"one"})));
    ASSERT_TRUE(rig.agent.has_cached_engine());
    auto failed = run_async(rig.agent.react(react::Content{"two"}));
    EXPECT_EQ(failed ? "answer " + *failed : "error " + failed.error().display(), c.outcome);
    EXPECT_FALSE(rig.agent.has_cached_engine());
    EXPECT_EQ(rig.journal->lines(), (std::vector<std::string>{"h on_error error=LLM error: Parse error: bad"}));
    // Four is the first run's three (user, assistant, answer) plus the failed run's user message.
    EXPECT_EQ(rig.messages().size(), 4u) << "the failed run's task stays in the history";
    EXPECT_EQ(rig.agent.metrics()->snapshot().llm_error_count, 1u);
  }
}

// The plugin wraps text tokens in brackets and drops "lo" by returning nullopt, so the caller sees
// only "[Hel]" and done. The history still records the unedited "Hello", so the plugin changes the
// stream, not the session. total_tokens is 0 because no usage was scripted.
TEST(Agent, AStreamedRunPassesItsTokensThroughThePlugins) {
  using react::testing::Stream;
  using react::testing::text_token;
  using react::testing::done_token;
  AgentRig rig({{Stream{{text_token("Hel"), text_token("lo"), done_token()}}}});
  rig.watch(HookEvent::OnComplete);
  auto plugin = std::make_shared<testing::EditingPlugin>("upper");
  plugin->token = [](StreamTokenWrapper w) -> std::optional<StreamTokenWrapper> {
    auto* text = std::get_if<react::llm::StreamToken::Text>(&w.token.value);
    if (!text) return w;
    if (text->text == "lo") return std::nullopt;
    text->text = "[" + text->text + "]";
    return w;
  };
  rig.agent.plugins().register_plugin(plugin);
  auto items = run_async(testing::drain(rig.agent.stream("greet")));
  EXPECT_EQ(testing::describe_all(items), (std::vector<std::string>{"text:[Hel]", "done"}));
  EXPECT_EQ(rig.messages(), (std::vector<LlmMessage>{{LlmMessage::User{react::Content{"greet"}}}, {LlmMessage::Assistant{"Hello"}}}));
  EXPECT_TRUE(rig.agent.has_cached_engine());
  EXPECT_EQ(rig.journal->lines(), (std::vector<std::string>{"h on_complete answer=Hello", "h on_complete total_tokens=0"}));
}

TEST(Agent, AStreamGivesTheConversationBackBeforeItsLastItem) {
  using react::testing::Stream;
  AgentRig rig({{Stream{{react::testing::text_token("hi"), react::testing::done_token()}}}});
  AgentStream stream = rig.agent.stream("task");
  // Pulls one item at a time so the session can be checked between items, not just after a full
  // drain.
  for (;;) {
    auto item = run_async(stream.next());
    ASSERT_TRUE(item && *item);
    if (testing::describe(**item) == "done") break;
    EXPECT_TRUE(rig.messages().empty()) << "the run holds the conversation while it works";
  }
  EXPECT_EQ(rig.messages().size(), 2u);
  EXPECT_TRUE(rig.agent.has_cached_engine());
  // After the done item the next call yields no value, unlike every item before it.
  EXPECT_FALSE(run_async(stream.next()));
}

// A failed stream yields one error item, fires on_error but not on_complete, and keeps only the
// user message.
TEST(Agent, AFailedStreamedRunFiresOnErrorOnlyAndIsNotCached) {
  AgentRig rig({{react::LlmError{react::LlmError::Parse{"bad"}}}});
  rig.watch(HookEvent::OnComplete);
  rig.watch(HookEvent::OnError);
  auto items = run_async(testing::drain(rig.agent.stream("task")));
  EXPECT_EQ(testing::describe_all(items), (std::vector<std::string>{"error:Session error: LLM error: Parse error: bad"}));
  EXPECT_EQ(rig.journal->lines(), (std::vector<std::string>{"h on_error error=LLM error: Parse error: bad"}));
  EXPECT_FALSE(rig.agent.has_cached_engine());
  EXPECT_EQ(rig.messages().size(), 1u);

  AgentRig aborting({{react::LlmError{react::LlmError::Parse{"bad"}}}});
  aborting.watch(HookEvent::OnError, HookDecision{HookDecision::Abort{}});
  // With an Abort decision the error item becomes a plain done item, yet the user message still
  // stays in the history.
  EXPECT_EQ(testing::describe_all(run_async(testing::drain(aborting.agent.stream("task")))), (std::vector<std::string>{"done"}));
  EXPECT_EQ(aborting.messages().size(), 1u);
}

// The clone starts from a copy of the session (three messages from run "one") and has no cached
// engine. Its run adds three more, reaching 6, while the original stays at 3.
TEST(Agent, ACloneHasItsOwnSessionAndNoCachedEngine) {
  AgentRig rig({{answer("a")}, {answer("b")}});
  ASSERT_TRUE(run_async(rig.agent.react(react::Content{"one"})));
  Agent clone = rig.agent.clone();
  EXPECT_FALSE(clone.has_cached_engine());
  ASSERT_TRUE(run_async(clone.react(react::Content{"two"})));
  EXPECT_EQ(rig.messages().size(), 3u);
  EXPECT_EQ(clone.with_session([](const AgentSession& s) { return s.messages().size(); }), 6u);
}

// save_session writes the whole session to a file. A file without the "context" field is refused
// with the parser's message and leaves the current three messages untouched. A fresh agent
// restoring the saved file ends up with equal messages.
TEST(Agent, SessionFilesRestoreOnlyWhatReads) {
  AgentRig rig({{answer("a")}});
  ASSERT_TRUE(run_async(rig.agent.react(react::Content{"one"})));
  config::testing::TempDir dir;
  const std::string path = (dir.path() / "s.json").string();
  ASSERT_TRUE(rig.agent.save_session(path));
  const std::string corrupt = dir.write("bad.json", R"({"messages":[],"metadata":[1,2,0]})");
  auto refused = rig.agent.restore_session(corrupt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Session error: missing field `context` at line 1 column 34");
  EXPECT_EQ(rig.messages().size(), 3u);

  AgentRig other({});
  ASSERT_TRUE(other.agent.restore_session(path));
  EXPECT_EQ(other.messages(), rig.messages());
}

}  // namespace
}  // namespace velm::agent
