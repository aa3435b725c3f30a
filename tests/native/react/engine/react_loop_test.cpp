/*
 * Drives the ReAct engine through scripted model replies and checks how a run ends, which hooks
 * fire and in what order, how tool failures and a cached skill load show up in the session, and
 * how a stop or a cancellation acts. Each test builds a Rig from a script of replies and an
 * optional builder tweak, runs it, then compares the session as lines_of renders it, the app's
 * recorded events, and the result or error text. Timed tests move the rig's clock only after
 * pending() shows the expected waits have begun, so start, pending and advance must come in that
 * order.
 */
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "engine_rig.hpp"
#include "test_tools.hpp"

namespace velm::react::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Leaves the Step's other members at their defaults; the timed tests below pass a duration as a
// second member instead, as in Step{calls(...), 1s}.
Step reply(llm::LlmResponse r) { return {std::move(r)}; }

// One way a run can end: the scripted replies, the bound handed to max_steps, the answer the run
// must return, and the session as lines_of renders it.
struct StopCase {
  const char* name;
  std::vector<Step> script;
  std::size_t max_steps;
  std::string answer;
  Lines session;
};

TEST(ReactLoop, HowRunsEnd) {
  // With the marker, a chat reply leaves both the raw text and the extracted answer in the
  // session, while a Responses reply adds one trimmed line. A bound of zero takes no reply but
  // still appends an empty assistant line. Tool-call arguments gain a __call_id__ key, arguments
  // that are not a JSON object go under "input", and arguments that fail to parse become an empty
  // object.
  const StopCase kCases[] = {
      {"marker: the answer follows it, the raw text is kept too",
       {reply(answer("Thinking. Final Answer: 42"))},
       10,
       "42",
       {"user task", "assistant Thinking. Final Answer: 42", "assistant 42"}},
      {"no marker: chat text as it is", {reply(answer("  word  "))}, 10, "  word  ",
       {"user task", "assistant   word  ", "assistant   word  "}},
      {"no marker: Responses text trimmed", {reply(responses({output_text({"  wo", "rd  "})}))}, 10, "word",
       {"user task", "assistant word"}},
      {"Responses text with the marker", {reply(responses({output_text({" Final Answer:  7 "})}))}, 10, "7",
       {"user task", "assistant 7"}},
      {"Responses refusal only: the last text, nothing appended", {reply(responses({refusal("no")}))}, 10, "",
       {"user task"}},
      {"a step bound of zero", {}, 0, "", {"user task", "assistant "}},
      {"tool calls with finish reason stop still lead to a next step",
       {reply(chat({choice(std::nullopt, {{"c1", "echo", R"({"q":1})"}}, "stop")})), reply(answer("done"))},
       10,
       "done",
       {"user task", R"(call c1 echo {"__call_id__":"c1","q":1})", R"(result c1 {"__call_id__":"c1","q":1})",
        "assistant done", "assistant done"}},
      {"the step bound after tool calls gives the last text",
       {reply(calls({{"c1", "echo", "{}"}}))},
       1,
       "",
       {"user task", R"(call c1 echo {"__call_id__":"c1"})", R"(result c1 {"__call_id__":"c1"})", "assistant "}},
      {"no choices: next step", {reply(chat({})), reply(answer("x"))}, 10, "x",
       {"user task", "assistant x", "assistant x"}},
      {"a choice without finish reason and without tool calls ends the run",
       {reply(chat({choice("half", {}, std::nullopt)}))},
       10,
       "half",
       {"user task", "assistant half", "assistant half"}},
      {"Responses: a function call drops the reply's text",
       {reply(responses({function_call("c1", "echo", "[1,2]"), output_text({"dropped"})})),
        reply(responses({output_text({"ok"})}))},
       10,
       "ok",
       {"user task", R"(call c1 echo {"__call_id__":"c1","input":[1,2]})",
        R"(result c1 {"__call_id__":"c1","input":[1,2]})", "assistant ok"}},
      {"arguments that are no JSON become an empty object",
       {reply(calls({{"c1", "echo", "not json"}, {"c2", "echo", std::nullopt}})), reply(answer("x"))},
       10,
       "x",
       {"user task", R"(call c1 echo {"__call_id__":"c1"})", R"(result c1 {"__call_id__":"c1"})",
        R"(call c2 echo {"__call_id__":"c2"})", R"(result c2 {"__call_id__":"c2"})", "assistant x", "assistant x"}},
  };
  // Each case gets a fresh Rig, so no session, cache or event list carries over from the case
  // before; SCOPED_TRACE names the case in any failure.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.script, [&](ReActEngineBuilder& b) { b.max_steps(c.max_steps).tool(echo_tool()); });
    auto result = rig.run();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, c.answer);
    EXPECT_EQ(lines_of(rig.messages()), c.session);
    // The final-answer hook is expected last and carries the same text the run returned, even when
    // that text is empty.
    EXPECT_EQ(rig.app->events().back(), "on_final_answer " + c.answer);
  }
}

TEST(ReactLoop, HooksSeeEachStepInOrder) {
  // One tool call, then a marked answer. Each model call is framed by before_llm_call and
  // after_llm_response, the tool hooks fall between the two steps, and on_thought fires only on
  // the step that ends the run, with the text after the marker.
  Rig rig({reply(calls({{"c1", "echo", R"({"a":1})"}})), reply(answer("Final Answer: 42"))},
          [](ReActEngineBuilder& b) { b.tool(echo_tool()); });
  ASSERT_TRUE(rig.run());
  EXPECT_EQ(rig.app->events(), (Lines{
                                   "before_llm_call",
                                   "after_llm_response",
                                   R"(before_tool_call echo c1 {"__call_id__":"c1","a":1})",
                                   R"(after_tool_result echo c1 {"__call_id__":"c1","a":1})",
                                   "before_llm_call",
                                   "after_llm_response",
                                   "on_thought 42",
                                   "on_final_answer 42",
                               }));
  EXPECT_EQ(rig.engine->tool_call_count(), 1u);
}

// A hook's Abort or Error answer, with the error text and session it should leave. Every expected
// session holds only the user line, so a tool call stopped by its hook leaves neither its call nor
// its result message behind.
struct FailCase {
  const char* name;
  const char* hook;
  HookDecision decision;
  std::string error;
  Lines session;
};

TEST(ReactLoop, HooksThatStopTheRun) {
  const FailCase kCases[] = {
      {"before_llm_call aborts", "before_llm_call", {HookDecision::Abort{}}, "Hook abort: before_llm_call aborted",
       {"user task"}},
      {"before_llm_call errs", "before_llm_call", {HookDecision::Error{"no budget"}}, "Hook abort: no budget",
       {"user task"}},
      {"before_tool_call aborts", "before_tool_call", {HookDecision::Abort{}}, "Hook abort: before_tool_call aborted",
       {"user task"}},
      {"after_tool_result aborts", "after_tool_result", {HookDecision::Abort{}}, "Hook abort: after_tool_call aborted",
       {"user task"}},
      {"after_tool_result errs", "after_tool_result", {HookDecision::Error{"bad result"}}, "Hook abort: bad result",
       {"user task"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A before_llm_call hook stops the run before any reply is taken, so that case needs an empty
    // script; the other hooks are reached only through one tool call.
    const bool reaches_llm = std::string(c.hook) != "before_llm_call";
    std::vector<Step> script;
    if (reaches_llm) script.push_back(reply(calls({{"c1", "echo", "{}"}})));
    Rig rig(script, [](ReActEngineBuilder& b) { b.tool(echo_tool()); });
    // decisions is keyed by hook name; every hook without an entry answers Continue.
    rig.app->decisions[c.hook] = c.decision;
    auto result = rig.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.error);
    EXPECT_EQ(lines_of(rig.messages()), c.session);
  }
}

TEST(ReactLoop, FailedToolsReachTheModelInTheirDebugForm) {
  // Covers a tool that fails, a name with no tool behind it, and a call without any name.
  Rig rig({reply(calls({{"c1", "bad", "{}"}, {"c2", "ghost", "{}"}, {"c3", std::nullopt, "{}"}})), reply(answer("ok"))},
          [](ReActEngineBuilder& b) { b.tool(failing_tool("bad", ToolError{ToolError::Failed{"boom"}})); });
  ASSERT_TRUE(rig.run());
  const Lines session = lines_of(rig.messages());
  // Nine lines: the user line, then a call and a result for each of the three calls, then two
  // assistant lines, so the results sit at indices 2, 4 and 6.
  ASSERT_EQ(session.size(), 9u);
  EXPECT_EQ(session[2], R"x(result c1 Error: Err(ToolError("Failed(\"boom\")")))x");
  EXPECT_EQ(session[4], R"x(result c2 Error: Err(ToolError("NotFound(\"ghost\")")))x");
  EXPECT_EQ(session[6], R"x(result c3 Error: Err(ToolError("NotFound(\"\")")))x");
  // Failed and unknown calls still count toward tool_call_count.
  EXPECT_EQ(rig.engine->tool_call_count(), 3u);
  // The hook sees the error in its display form, which differs from the Err(...) form written into
  // the session.
  const Lines events = rig.app->events();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      R"x(after_tool_result ghost c2 error Tool error: NotFound("ghost"))x"),
            events.end());
}

TEST(ReactLoop, TheStopFlagTakesEffectAtTheNextStep) {
  Rig rig({Step{calls({{"c1", "echo", "{}"}}), 1s}}, [](ReActEngineBuilder& b) { b.tool(echo_tool()); });
  // A stop made before start has no effect, because the run clears the flag when it starts.
  rig.engine->stop();  // cleared when the run starts
  auto running = rig.start();
  rig.clock->pending(2);  // the call's time limit and the client's own wait
  rig.engine->stop();
  // The second of time lets the scripted reply arrive. The tool call and its result are still
  // recorded, and the run fails only when the loop checks the flag before the next model call.
  rig.clock->advance(1s);
  auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Hook abort: Execution stopped by user");
  EXPECT_EQ(lines_of(rig.messages()), (Lines{"user task", R"(call c1 echo {"__call_id__":"c1"})",
                                             R"(result c1 {"__call_id__":"c1"})"}));
}

// The shared counter tells how often the tool body really ran. The reply echoes the requested
// name, or an empty one, together with a fixed skill_dir that the cached answer quotes.
ToolVariant skill_loader(std::shared_ptr<int> runs, std::string instructions) {
  return std::make_shared<SyncTool>("load_skill", [=](const Json& args) -> Result<Json, ToolError> {
    ++*runs;
    return Json{{"instructions", instructions}, {"name", args.value("name", "")}, {"skill_dir", "/skills/pdf"}};
  });
}

// Within one run, the second load of the same skill skips both the tool and its before_tool_call
// hook. Its call line keeps the raw arguments without __call_id__, and its result quotes skill_dir
// and the instructions.
TEST(ReactLoop, ARepeatedSkillLoadIsAnsweredFromTheCacheUntilItExpires) {
  auto runs = std::make_shared<int>(0);
  const std::string args = R"({"name":"pdf"})";
  Rig rig({reply(calls({{"c1", "load_skill", args}})), reply(calls({{"c2", "load_skill", args}})), reply(answer("a")),
           reply(calls({{"c3", "load_skill", args}})), reply(answer("b"))},
          [&](ReActEngineBuilder& b) { b.tool(skill_loader(runs, "Use pdftotext.")); });
  ASSERT_TRUE(rig.run());
  EXPECT_EQ(*runs, 1);
  EXPECT_EQ(rig.engine->tool_call_count(), 1u);
  const Lines session = lines_of(rig.messages());
  EXPECT_EQ(session[3], R"(call c2 load_skill {"name":"pdf"})");
  EXPECT_EQ(session[4],
            "result c2 Skill 'pdf' is already loaded. DO NOT call load_skill again. Use the skill instructions below "
            "to answer the user's question directly.\n\nskill_dir: /skills/pdf\n\nUse pdftotext.");
  const Lines events = rig.app->events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.starts_with("before_tool_call"); }), 1);

  // After the clock moves 300 seconds, the second run's load (c3) runs the tool again.
  rig.clock->advance(300s);
  ASSERT_TRUE(rig.run());
  EXPECT_EQ(*runs, 2);
}

// With empty instructions nothing is cached, so both loads in the same run execute the tool.
TEST(ReactLoop, EmptyInstructionsAreNotCached) {
  auto runs = std::make_shared<int>(0);
  Rig rig({reply(calls({{"c1", "load_skill", R"({"name":"pdf"})"}})), reply(calls({{"c2", "load_skill", R"({"name":"pdf"})"}})),
           reply(answer("a"))},
          [&](ReActEngineBuilder& b) { b.tool(skill_loader(runs, "")); });
  ASSERT_TRUE(rig.run());
  EXPECT_EQ(*runs, 2);
}

TEST(ReactLoop, TheRequestKeepsHookChangesAndGivesTheEngineItsModel) {
  Rig rig({reply(calls({{"c1", "echo", "{}"}})), reply(answer("x"))}, [](ReActEngineBuilder& b) {
    b.tool(echo_tool()).model("builder-model");
  });
  // The change adds one on every before_llm_call. The second model call then sees 2, not 1, so the
  // hook's changes pile up on one request that lasts across steps.
  rig.app->change_request = [](llm::LlmRequest& r) { r.max_tokens = r.max_tokens.value_or(0) + 1; };
  auto request = request_for("task");
  request.model = "run-model";
  ASSERT_TRUE(run_task(rig.engine->react("persona", request, *rig.session, *rig.context)));
  const auto seen = rig.script->calls();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].request.max_tokens, 1u);
  EXPECT_EQ(seen[1].request.max_tokens, 2u);
  EXPECT_EQ(seen[1].persona, "persona");
  EXPECT_EQ(seen[1].session.size(), 3u) << "the client sees the tool call and its result";
  // The model set on the request replaces the builder's "builder-model" in what the engine reports
  // afterwards.
  EXPECT_EQ(rig.engine->model(), "run-model");
}

// A context that already lists a tool named load_skill keeps that entry over two runs, and
// RecordingContext itself ignores a repeated name. An empty context ends up with exactly
// load_skill_tool().
TEST(ReactLoop, TheContextGetsLoadSkillUnlessItListsOne) {
  Rig rig({reply(answer("x")), reply(answer("y"))});
  rig.context->add_tool({"load_skill", "mine", Json::object()});
  ASSERT_TRUE(rig.run());
  ASSERT_TRUE(rig.run());
  ASSERT_EQ(rig.context->tools().size(), 1u);
  EXPECT_EQ(rig.context->tools()[0].description, "mine");

  Rig fresh({reply(answer("x"))});
  ASSERT_TRUE(fresh.run());
  ASSERT_EQ(fresh.context->tools().size(), 1u);
  EXPECT_EQ(fresh.context->tools()[0], load_skill_tool());
}

TEST(ReactLoop, TheStepBoundIsLogged) {
  Rig rig({}, [](ReActEngineBuilder& b) { b.max_steps(0); });
  ASSERT_TRUE(rig.run());
  // Only lines whose target starts with react::engine are compared: a single warning naming the
  // bound, and the run still succeeds.
  EXPECT_EQ(rig.log.lines("react::engine"),
            Lines{"react::engine warning [ReActEngine] Reached max_steps (0) without a final answer; returning the last "
                  "text"});
}

}  // namespace
}  // namespace velm::react::testing

namespace velm::react::testing {
namespace {

TEST(ReactLoop, CancellingTheCallerStopsTheRunWhereItWaits) {
  // The scripted reply waits 60 s, far longer than the caller's 10 s wait, so the caller's wait
  // always wins the race.
  Rig rig({Step{answer("late"), 60s}});
  // The lambda outlives the coroutine: its frame reads the captures through it.
  auto caller = [&]() -> asio::awaitable<std::size_t> {
    using namespace asio::experimental::awaitable_operators;
    auto raced = co_await (rig.engine->react(std::nullopt, request_for("task"), *rig.session, *rig.context) ||
                           rig.clock->sleep_for(10s));
    // The index is 1 when the clock's wait finished first and 0 when the run did.
    co_return raced.index();
  };
  auto outcome = spawn_task(caller());
  rig.clock->pending(3);  // the client, the run's watchdog and the caller's own wait
  rig.clock->advance(10s);
  EXPECT_EQ(outcome.get(), 1u);
  // pending(0) returns at once. A client wait still listed would lie 50 s ahead after the 10 s
  // advance, so no entry may equal 50 s.
  for (Clock::Duration ahead : rig.clock->pending(0)) EXPECT_NE(ahead, Clock::Duration(50s)) << "the client was cancelled";
  EXPECT_EQ(lines_of(rig.messages()), std::vector<std::string>{"user task"});
}

}  // namespace
}  // namespace velm::react::testing
