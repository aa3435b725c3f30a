/*
 * Tests the streamed ReAct loop through Rig, which runs an engine against a ScriptedLlm on virtual
 * time. Each item from react_stream is rendered as one line, and the session and hook events are
 * compared as lines too, so each case reads as the exact sequence a caller sees. The cases cover
 * how tokens and tool calls interleave, error, Done and Stopped items, call ids, the per-run skill
 * cache, usage, time limits including waits in the rate limiter, resilience refusals, hooks and
 * the stop flag that end a run, and dropping the stream in the middle of a tool call.
 */
#include <regex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "engine_rig.hpp"
#include "test_tools.hpp"

namespace velm::react::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// One scripted streamed reply; End by default, so the feeder returns after the items.
Step streamed(std::vector<llm::StreamItem> items, Stream::Then then = Stream::Then::End) {
  return {Stream{std::move(items), then}};
}

// An error stream item carrying an HTTP error; it renders as "error LLM error: HTTP error: "
// followed by the message.
llm::StreamItem failure(std::string message) { return err(LlmError{LlmError::Http{std::move(message)}}); }

// Errors render through display(). A call with no id shows "-", so an empty id leaves two spaces
// between "call" and the name. Usage shows only the prompt and completion counts. Any alternative
// not matched above renders as "stopped".
std::string render(const ReactStreamItem& item) {
  if (!item) return "error " + item.error().display();
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, llm::StreamToken::Text>) return "text " + t.text;
        if constexpr (std::is_same_v<T, llm::StreamToken::Reasoning>) return "reasoning " + t.text;
        if constexpr (std::is_same_v<T, llm::StreamToken::ToolCall>) {
          return "call " + t.id.value_or("-") + " " + t.name + " " + compact_json(t.args);
        }
        if constexpr (std::is_same_v<T, llm::StreamToken::Usage>) {
          return "usage " + std::to_string(t.usage.prompt_tokens) + " " + std::to_string(t.usage.completion_tokens);
        }
        if constexpr (std::is_same_v<T, llm::StreamToken::Done>) return "done";
        return "stopped";
      },
      item->value);
}

Lines rendered(const std::vector<ReactStreamItem>& items) {
  Lines out;
  for (const auto& item : items) out.push_back(render(item));
  return out;
}

// items are the rendered stream, session the message lines afterwards, and final_answer the text
// the last hook event must carry after "on_final_answer ".
struct StreamCase {
  const char* name;
  std::vector<Step> script;
  Lines items;
  Lines session;
  std::string final_answer;
};

TEST(StreamLoop, HowStreamedRunsGo) {
  // In these cases the session stores tool arguments with "__call_id__" added, non-object
  // arguments such as [1] wrapped as {"input":[1]}, and the echo result equal to the stored
  // arguments. An error after a tool call skips the rest of that reply and the run goes on, while
  // an error in a reply without a call ends the run with the partial text. Stopped ends the reply
  // without adding an assistant message, and "done" still closes the run.
  const StreamCase kCases[] = {
      {"text only, kept exactly as streamed",
       {streamed({text_token(" Final Answer: "), text_token("hi "), done_token()})},
       {"text  Final Answer: ", "text hi ", "done"},
       {"user task", "assistant  Final Answer: hi "},
       " Final Answer: hi "},
      {"text, then a tool call that runs before the next token",
       {streamed({text_token("Looking."), call_token("c1", "echo", Json{{"q", 1}}), done_token()}),
        streamed({text_token("ok"), done_token()})},
       {"text Looking.", R"(call c1 echo {"q":1})", "text ok", "done"},
       {"user task", R"(call c1 echo {"__call_id__":"c1","q":1})", R"(result c1 {"__call_id__":"c1","q":1})",
        "assistant ok"},
       "ok"},
      {"an empty id stays empty",
       {streamed({call_token("", "echo", Json::array({1})), done_token()}), streamed({done_token()})},
       {R"(call  echo [1])", "done"},
       {"user task", R"(call  echo {"__call_id__":"","input":[1]})", R"(result  {"__call_id__":"","input":[1]})"},
       ""},
      {"an error item after a tool call ends the reply, the run goes on",
       {streamed({call_token("c1", "echo", Json::object()), failure("broken"), text_token("never read")}),
        streamed({text_token("ok"), done_token()})},
       {R"(call c1 echo {})", "error LLM error: HTTP error: broken", "text ok", "done"},
       {"user task", R"(call c1 echo {"__call_id__":"c1"})", R"(result c1 {"__call_id__":"c1"})", "assistant ok"},
       "ok"},
      {"an error item in a reply without tool call ends the run with the partial text",
       {streamed({text_token("part"), failure("broken")})},
       {"text part", "error LLM error: HTTP error: broken", "done"},
       {"user task", "assistant part"},
       "part"},
      {"nothing after Done is read",
       {streamed({text_token("a"), done_token(), text_token("b")})},
       {"text a", "done"},
       {"user task", "assistant a"},
       "a"},
      {"Stopped is passed on and ends the reply",
       {streamed({llm::StreamToken{llm::StreamToken::Reasoning{"hmm"}}, llm::StreamToken{llm::StreamToken::Stopped{}},
                  text_token("b")})},
       {"reasoning hmm", "stopped", "done"},
       {"user task"},
       ""},
      {"a failing tool reads as its display text",
       {streamed({call_token("c1", "bad", Json::object()), done_token()}), streamed({done_token()})},
       {R"(call c1 bad {})", "done"},
       {"user task", R"(call c1 bad {"__call_id__":"c1"})", R"x(result c1 Error: Tool error: Failed("boom"))x"},
       ""},
      {"an end of the client's stream without Done ends the reply",
       {streamed({text_token("a")})},
       {"text a", "done"},
       {"user task", "assistant a"},
       "a"},
  };
  // Each case gets a fresh Rig with the echo tool and a tool "bad" that always fails with
  // Failed("boom").
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.script, [](ReActEngineBuilder& b) {
      b.tool(echo_tool()).tool(failing_tool("bad", ToolError{ToolError::Failed{"boom"}}));
    });
    EXPECT_EQ(rendered(rig.stream()), c.items);
    EXPECT_EQ(lines_of(rig.messages()), c.session);
    EXPECT_EQ(rig.app->events().back(), "on_final_answer " + c.final_answer);
  }
}

// The tool runs as soon as its token arrives, so its hooks fire before after_llm_response_step for
// the same reply. "+tool" marks a reply that had a call, and that reply's text goes to on_thought
// rather than to a final answer.
TEST(StreamLoop, HooksSeeEachReply) {
  Rig rig({streamed({text_token("Looking."), call_token("c1", "echo", Json::object()), done_token()}),
           streamed({done_token()})},
          [](ReActEngineBuilder& b) { b.tool(echo_tool()); });
  rig.stream();
  EXPECT_EQ(rig.app->events(), (Lines{
                                   "before_llm_call",
                                   R"(before_tool_call echo c1 {"__call_id__":"c1"})",
                                   R"(after_tool_result echo c1 {"__call_id__":"c1"})",
                                   "after_llm_response_step Looking. +tool",
                                   "on_thought Looking.",
                                   "before_llm_call",
                                   "after_llm_response_step ",
                                   "on_final_answer ",
                               }));
}

// The passed-on item keeps the client's missing id ("-"), while the session gets a fresh "call_"
// id with 32 hex digits that is also used in the arguments and in the tool result.
TEST(StreamLoop, ACallWithoutIdGetsAFreshOne) {
  Rig rig({streamed({call_token(std::nullopt, "echo", Json::object()), done_token()}), streamed({done_token()})},
          [](ReActEngineBuilder& b) { b.tool(echo_tool()); });
  const Lines items = rendered(rig.stream());
  EXPECT_EQ(items.front(), "call - echo {}");
  const auto& call = std::get<LlmMessage::AssistantToolCall>(rig.messages()[1].value);
  EXPECT_TRUE(std::regex_match(call.tool_call_id, std::regex("call_[0-9a-f]{32}"))) << call.tool_call_id;
  EXPECT_EQ(call.args["__call_id__"], call.tool_call_id);
  EXPECT_EQ(std::get<LlmMessage::ToolResult>(rig.messages()[2].value).tool_call_id, call.tool_call_id);
}

// The second load of "pdf" in the same run is answered from the run's cache. The loader runs once,
// yet both calls count, both fire before_tool_call, and the cached result adds "cached":true and
// the name. Index 4 is the second result, after the user task, call c1, result c1 and call c2.
TEST(StreamLoop, ARepeatedSkillLoadIsAnsweredWithinTheRun) {
  auto runs = std::make_shared<int>(0);
  auto loader = std::make_shared<SyncTool>("load_skill", [runs](const Json&) -> Result<Json, ToolError> {
    ++*runs;
    return Json{{"instructions", "Use pdftotext."}, {"skill_dir", "/s"}};
  });
  const Json args{{"name", "pdf"}};
  auto script = [&] {
    return std::vector<Step>{streamed({call_token("c1", "load_skill", args), done_token()}),
                             streamed({call_token("c2", "load_skill", args), done_token()}), streamed({done_token()})};
  };
  Rig rig(script(), [&](ReActEngineBuilder& b) { b.tool(loader); });
  rig.stream();
  EXPECT_EQ(*runs, 1);
  EXPECT_EQ(rig.engine->tool_call_count(), 2u);
  EXPECT_EQ(lines_of(rig.messages())[4],
            R"(result c2 {"cached":true,"instructions":"Use pdftotext.","name":"pdf","skill_dir":"/s"})");
  const Lines events = rig.app->events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.starts_with("before_tool_call"); }), 2);

  Rig again(script(), [&](ReActEngineBuilder& b) { b.tool(loader); });
  again.stream();
  EXPECT_EQ(*runs, 2) << "a new streamed run starts with nothing loaded";
}

// The engine adds up its own total, 10 + 5 = 15, rather than taking the 99 the client reported.
TEST(StreamLoop, UsageTokensAreRecordedAndPassedOn) {
  Rig rig({streamed({llm::StreamToken{llm::StreamToken::Usage{{10, 5, 99, std::nullopt}}}, done_token()})});
  EXPECT_EQ(rendered(rig.stream()), (Lines{"usage 10 5", "done"}));
  EXPECT_EQ(rig.engine->usage(), (TokenUsage{10, 5, 15}));
  EXPECT_EQ(rig.engine->llm_call_count(), 1u);
}

// The user message is added when react_stream is called; the engine is stopped and the stream
// dropped without a poll, so no hook runs.
TEST(StreamLoop, TheTaskIsInTheSessionBeforeTheFirstPoll) {
  Rig rig({});
  rig.engine->stop();
  {
    ReactStream stream = rig.engine->react_stream(std::nullopt, request_for("task"), rig.session, rig.context);
    EXPECT_EQ(lines_of(rig.messages()), Lines{"user task"});
  }
  EXPECT_TRUE(rig.app->events().empty()) << "nothing runs unless polled";
}

// After the one allowed step the run stops without a second LLM call, logs the warning and answers
// with the last text, which is empty here.
TEST(StreamLoop, EndsAtTheStepBoundLikeTheBlockingLoop) {
  Rig rig({streamed({call_token("c1", "echo", Json::object()), done_token()})},
          [](ReActEngineBuilder& b) { b.max_steps(1).tool(echo_tool()); });
  EXPECT_EQ(rendered(rig.stream()), (Lines{R"(call c1 echo {})", "done"}));
  EXPECT_EQ(lines_of(rig.messages()).back(), "assistant ");
  EXPECT_EQ(rig.app->events().back(), "on_final_answer ");
  EXPECT_EQ(rig.log.lines("react::engine"),
            Lines{"react::engine warning [ReActEngine] Reached max_steps (1) without a final answer; returning the last "
                  "text"});
}

// timeout(5) shows up as a 5 s timer. The stall keeps the second next() open until the timer
// fires; the timeout then comes as an error item, and the stream ends after it.
TEST(StreamLoop, AStalledStreamEndsAtTheTimeLimit) {
  Rig rig({streamed({text_token("a")}, Stream::Then::Stall)}, [](ReActEngineBuilder& b) { b.timeout(5); });
  ReactStream stream = rig.engine->react_stream(std::nullopt, request_for("t"), rig.session, rig.context);
  EXPECT_EQ(render(*run_task(stream.next())), "text a");
  auto second = spawn_task(stream.next());
  EXPECT_EQ(rig.clock->pending(1), std::vector<Clock::Duration>{5s});
  rig.clock->advance(5s);
  EXPECT_EQ(render(*second.get()), "error Engine timeout: LLM prediction timed out");
  EXPECT_FALSE(run_task(stream.next()));
}

// The two earlier acquires fill a capacity of 2 at time 0, so the run's acquire waits 90 s next to
// the 5 s limit; the limit fires first and its message names the rate limit. The script is empty,
// so a request sent out would fail the test.
TEST(StreamLoop, ATimeLimitThatPassesInTheRateLimitersWaitSaysSo) {
  auto clock = std::make_shared<ManualClock>();
  RateLimitSettings limit;
  limit.capacity = 2;
  limit.window = 90s;
  const ReActResilience resilience{limit, RateLimiter(limit, clock), {}};
  for (int taken = 0; taken < 2; ++taken) ASSERT_TRUE(run_task(resilience.acquire())) << "earlier calls fill the window";
  Rig rig({}, [&](ReActEngineBuilder& b) { b.timeout(5).resilience(resilience); }, clock);
  ReactStream stream = rig.engine->react_stream(std::nullopt, request_for("t"), rig.session, rig.context);
  auto first = spawn_task(stream.next());
  EXPECT_EQ(clock->pending(2), (std::vector<Clock::Duration>{5s, 90s}));
  clock->advance(5s);
  EXPECT_EQ(render(*first.get()),
            "error Engine timeout: LLM prediction timed out (the run waited for the rate limit: 2 LLM calls per 90s)");
  EXPECT_TRUE(rig.script->calls().empty()) << "no request went out";
}

// The clock moves 5 s once the first flood token is read, so the run ends with the timeout error
// after at least one text item.
TEST(StreamLoop, AnEndlessStreamEndsAtTheTimeLimit) {
  Rig rig({streamed({}, Stream::Then::Flood)}, [](ReActEngineBuilder& b) { b.timeout(5); });
  auto consume = [&]() -> asio::awaitable<Lines> {
    ReactStream stream = rig.engine->react_stream(std::nullopt, request_for("t"), rig.session, rig.context);
    Lines seen;
    while (auto item = co_await stream.next()) {
      if (seen.empty()) rig.clock->advance(5s);
      seen.push_back(render(*item));
    }
    co_return seen;
  };
  const Lines seen = run_task(consume());
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), "error Engine timeout: LLM prediction timed out");
}

// The slow tool moves the clock 10 s while it runs, yet the rest of the reply still arrives within
// the 5 s limit, so tool time is not counted.
TEST(StreamLoop, TheTimeLimitLeavesOutTimeSpentInTools) {
  auto clock = std::make_shared<ManualClock>();
  auto slow = std::make_shared<SyncTool>("slow", [clock](const Json&) -> Result<Json, ToolError> {
    clock->advance(10s);
    return Json("ok");
  });
  Rig rig({streamed({call_token("c1", "slow", Json::object()), text_token("still in time"), done_token()}),
           streamed({done_token()})},
          [&](ReActEngineBuilder& b) { b.timeout(5).tool(slow); }, clock);
  EXPECT_EQ(rendered(rig.stream()), (Lines{"call c1 slow {}", "text still in time", "done"}));
}

// A breaker with threshold 0 refuses the first check, so the run ends with a single error and no
// "done". A failed LLM call also ends the run, with one failure recorded on the breaker.
TEST(StreamLoop, RefusalsAndFailedCallsEndTheRun) {
  auto clock = std::make_shared<ManualClock>();
  ReActResilience resilience{{}, std::nullopt, CircuitBreaker(0, 30s, clock)};
  Rig refused({}, [&](ReActEngineBuilder& b) { b.resilience(resilience); }, clock);
  EXPECT_EQ(rendered(refused.stream()), Lines{"error Resilience error: Circuit breaker is open"});

  ReActResilience counting{{}, std::nullopt, CircuitBreaker(5, 30s, clock)};
  Rig failed({Step{LlmError{LlmError::Http{"HTTP 500: x"}}}}, [&](ReActEngineBuilder& b) { b.resilience(counting); },
             clock);
  EXPECT_EQ(rendered(failed.stream()), Lines{"error LLM error: HTTP error: HTTP 500: x"});
  EXPECT_EQ(counting.circuit_breaker->failure_count(), 1u);
}

// hook is the key set to Abort in the app's decisions; error is the last rendered line expected.
struct HookCase {
  std::string hook;
  std::vector<Step> script;
  std::string error;
};

// Each abort ends the run with a Hook abort error and leaves only the task in the session, so a
// tool call aborted in its hooks adds neither the call nor its result.
TEST(StreamLoop, HooksThatStopTheRun) {
  const HookCase kCases[] = {
      {"before_llm_call", std::vector<Step>{}, "error Hook abort: before_llm_call aborted"},
      {"before_tool_call", std::vector<Step>{streamed({call_token("c1", "echo", Json::object())})},
       "error Hook abort: before_tool_call aborted"},
      {"after_tool_result", std::vector<Step>{streamed({call_token("c1", "echo", Json::object())})},
       "error Hook abort: after_tool_call aborted"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hook);
    Rig rig(c.script, [](ReActEngineBuilder& b) { b.tool(echo_tool()); });
    rig.app->decisions[c.hook] = HookDecision{HookDecision::Abort{}};
    EXPECT_EQ(rendered(rig.stream()).back(), c.error);
    EXPECT_EQ(lines_of(rig.messages()), Lines{"user task"});
  }
}

// self is set only after the Rig exists, because the tool needs the engine. Stopping inside the
// tool ends the run before the next LLM call, with no "done"; the script holds one step, so a
// second call would fail the test.
TEST(StreamLoop, TheStopFlagEndsTheRunAtTheNextStep) {
  Rig* self = nullptr;
  auto stopper = std::make_shared<SyncTool>("stopper", [&self](const Json&) -> Result<Json, ToolError> {
    self->engine->stop();
    return Json("stopping");
  });
  Rig rig({streamed({call_token("c1", "stopper", Json::object()), done_token()})},
          [&](ReActEngineBuilder& b) { b.tool(stopper); });
  self = &rig;
  EXPECT_EQ(rendered(rig.stream()), (Lines{"call c1 stopper {}", "error Hook abort: Execution stopped by user"}));
}

// The consumer races next() against a 1 s sleep while the tool runs, takes the sleep, and drops
// the stream as the coroutine returns. The run must then let go of the session without adding the
// call or its result, and the last event is the before_tool_call hook.
TEST(StreamLoop, DroppingTheStreamStopsTheRunWhereItIs) {
  auto tool = std::make_shared<CancellableTool>("slow", true);
  Rig rig({streamed({call_token("c1", "slow", Json::object()), done_token()})},
          [&](ReActEngineBuilder& b) { b.tool(tool); });
  auto consume = [&]() -> asio::awaitable<Lines> {
    using namespace asio::experimental::awaitable_operators;
    ReactStream stream = rig.engine->react_stream(std::nullopt, request_for("t"), rig.session, rig.context);
    auto first = co_await stream.next();
    Lines seen{render(*first)};
    // The caller gives up on the next item while the tool runs, then drops the stream.
    auto next = co_await (stream.next() || rig.clock->sleep_for(1s));
    seen.push_back(next.index() == 0 ? "an item" : "gave up");
    co_return seen;
  };
  auto done = spawn_task(consume());
  rig.clock->pending(1);
  // Waits up to about 2 s of real time for the tool to start, so the clock only moves once the run
  // is inside the tool.
  for (int probe = 0; probe < 2000 && tool->runs() == 0; ++probe) std::this_thread::sleep_for(1ms);
  rig.clock->advance(1s);
  EXPECT_EQ(done.get(), (Lines{"call c1 slow {}", "gave up"}));
  // Dropping the stream lets the run wind down on its own, so the test waits up to about 2 s for
  // the session's last other owner to go.
  for (int probe = 0; probe < 2000 && rig.session.use_count() > 1; ++probe) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(rig.session.use_count(), 1) << "the run let go of the session";
  EXPECT_EQ(lines_of(rig.messages()), Lines{"user t"});
  EXPECT_EQ(rig.app->events().back(), "before_tool_call slow c1 {\"__call_id__\":\"c1\"}");
  EXPECT_EQ(tool->runs(), 1);
}

}  // namespace
}  // namespace velm::react::testing
