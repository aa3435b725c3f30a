// An agent served on a bus endpoint and called through the RPC client, in one process over a
// session that reaches only itself.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agent/bus/agent_callable_server.hpp"
#include "agent/bus/agent_rpc_client.hpp"
#include "agent/tools/bash_tool.hpp"
#include "agent_rig.hpp"
#include "bus/local_session.hpp"
#include "bus/query.hpp"
#include "bus/run_task.hpp"
#include "react/engine/test_tools.hpp"

namespace velm::agent::rpc {
namespace {

using react::LlmMessage;
using react::testing::answer;
using react::testing::call_token;
using react::testing::calls;
using react::testing::done_token;
using react::testing::Stream;
using react::testing::SyncTool;
using react::testing::text_token;
using testing::AgentRig;
using velm::bus::run_task;

// A synchronous tool named "echo" that returns its "text" argument under "echoed", or an empty
// string when the argument is missing; the plugin test relies on it to show an edited argument
// coming back.
std::shared_ptr<react::Tool> echo_tool() {
  return std::make_shared<SyncTool>("echo", [](const Json& args) -> Result<Json, react::ToolError> {
    return Json{{"echoed", args.value("text", "")}};
  });
}

// Folds a tool result into one comparable string: the compact JSON dump on success, or "error "
// plus the error's display text, so each test checks success and failure with a single EXPECT_EQ.
std::string outcome(const Result<Json, react::ToolError>& r) { return r ? r->dump() : "error " + r.error().display(); }

// Serves a clone of the rig's agent on one endpoint and holds two ways in: the typed RPC client,
// with a five-second time-out, and a raw query for hand-written request text. Because the server
// owns a clone, the served conversation is read through server->agent(), and rig.messages() shows
// the original.
struct Served {
  // Members are initialised in declaration order, so session exists before server, client and raw
  // are built on it; the server gets its own clone, never the rig's agent itself.
  explicit Served(AgentRig& rig, std::string endpoint = "agents/bot", ServingOptions options = {})
      : session(velm::bus::open_local_session()),
        server(std::make_unique<AgentCallableServer>(endpoint, session, rig.agent.clone(), options)),
        client(AgentRpcClient::over_bus(endpoint, session, std::chrono::seconds(5))),
        raw(velm::bus::Query::with_session(endpoint, session)) {
    // A failed start throws, so the test stops here instead of querying an endpoint nobody listens
    // on.
    auto started = server->start();
    if (!started) throw std::runtime_error(started.error().display());
  }
  // The reply texts of a hand-written streamed request, to its end.
  std::vector<std::string> stream_replies(const std::string& request) const {
    // On a failed open the result is one "open failed: ..." entry, so a comparison prints the
    // cause instead of crashing on a missing channel.
    auto opened = run_task(raw.stream_channel(request));
    if (!opened) return {"open failed: " + opened.error().display()};
    std::vector<std::string> replies;
    auto collect = [&]() -> asio::awaitable<void> {
      // Reads until next() yields an empty optional; each item is expected to hold the std::string
      // alternative, and std::get throws if another one arrives.
      while (auto item = co_await opened->next()) {
        replies.push_back(std::get<std::string>(*item));
      }
    };
    // Blocks until the whole stream has been read, so the returned vector holds every reply, the
    // last one included.
    run_task(testing::finished(collect()));
    return replies;
  }
  // The reply text of a hand-written request, or the error's.
  std::string reply_to(const std::string& request) const {
    // Errors come back as their display text, so busy and no-reply outcomes compare as plain
    // strings such as "Query error: server busy: 1 queries waiting".
    auto reply = run_task(raw.query(request));
    return reply ? *reply : reply.error().display();
  }
  // The reply once the server has room: a query keeps its place a moment after its reply.
  std::string reply_when_free(const std::string& request) const {
    std::string reply;
    // Up to 500 tries at 10 ms, about five seconds; the last reply is returned even if it is still
    // busy, so the test's assertion shows it.
    for (int i = 0; i < 500; ++i) {
      reply = reply_to(request);
      // rfind with position 0 is a prefix test: only a reply starting with the busy text is
      // retried.
      if (reply.rfind("Query error: server busy", 0) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return reply;
  }
  std::vector<LlmMessage> served_messages() const {
    // Copies the served conversation out under the agent's session access, so the caller gets
    // values rather than references into the live session.
    return server->agent().with_session([](const AgentSession& s) { return LlmMessage::to_vec(s.messages()); });
  }
  // The served conversation once the run that holds it (leaving it empty meanwhile) has given
  // it back: a run that ends early gives it back when its engine has stopped, after the reply.
  std::vector<LlmMessage> served_messages_given_back() const {
    // Polls up to 1000 times at 5 ms; an empty conversation counts as still held, so callers first
    // seed it with a successful run, or a truly empty history would cost the full wait.
    for (int i = 0; i < 1000 && served_messages().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return served_messages();
  }

  velm::bus::Session session;
  std::unique_ptr<AgentCallableServer> server;
  AgentRpcClient client;
  velm::bus::Query raw;
};

// The second scripted answer carries a "Final Answer: " prefix that the reply drops; run_request
// accepts both method::kLlmRun and the text "llm_run".
TEST(ServedAgent, RunsKeepTheServedHistoryAndLeaveTheOriginalAlone) {
  AgentRig rig({{answer("first")}, {answer("Final Answer: second")}});
  Served served(rig);
  EXPECT_EQ(outcome(run_task(served.client.invoke_rpc(run_request(method::kLlmRun, "one")))), R"({"text":"first"})");
  EXPECT_EQ(outcome(run_task(served.client.invoke_rpc(run_request("llm_run", "two")))), R"({"text":"second"})");
  const auto seen = rig.script->calls();
  ASSERT_EQ(seen.size(), 2u);
  // Three messages from the first run plus the second run's task make 4.
  EXPECT_EQ(seen[1].session.size(), 4u) << "the second run sees the first";
  // Two runs of three messages each (task, reply, answer) make 6.
  EXPECT_EQ(served.served_messages().size(), 6u);
  // The original agent was never touched: the server ran its clone.
  EXPECT_TRUE(rig.messages().empty());
}

TEST(ServedAgent, OverlappingRunsTakeTurnsAndKeepEveryMessage) {
  // Eight identical steps, one per run, so any run order matches the script.
  std::vector<react::testing::Step> steps;
  constexpr int kRuns = 8;
  for (int i = 0; i < kRuns; ++i) steps.push_back({answer("a")});
  AgentRig rig(std::move(steps));
  Served served(rig);
  std::vector<std::future<Result<Json, react::ToolError>>> runs;
  for (int i = 0; i < kRuns; ++i) {
    // spawn_task starts each call without waiting, so all eight reach the server together and must
    // queue.
    runs.push_back(velm::bus::spawn_task(served.client.invoke_rpc(run_request(method::kLlmRun, "t" + std::to_string(i)))));
  }
  // Each future is read in turn; get() blocks until that run has replied.
  for (auto& run : runs) EXPECT_EQ(outcome(run.get()), R"({"text":"a"})");
  // 3 × 8 = 24 messages: none lost or duplicated while the runs took turns.
  EXPECT_EQ(served.served_messages().size(), 3u * kRuns) << "task, reply and answer of every run";
}

TEST(ServedAgent, AFailingRunRepliesWithTheRunError) {
  // A single failing step, so the one run ends on a parse error.
  AgentRig rig({{react::LlmError{react::LlmError::Parse{"bad"}}}});
  Served served(rig);
  // The error reaches the client wrapped in each layer's prefix: tool execution, session, ReAct
  // run, LLM, then the parse text.
  EXPECT_EQ(outcome(run_task(served.client.invoke_rpc(run_request(method::kLlmRun, "x")))),
            "error Tool execution failed: Session error: ReAct run error: LLM error: Parse error: bad");
}

TEST(ServedAgent, ATaskLargerThanTheHistoryBoundNeverReachesTheModel) {
  AgentRig rig({{answer("ok")}});
  // max_history_bytes 6: "1234567" is 7 bytes and is refused, "12" is 2 bytes and runs.
  Served served(rig, "agents/bot", ServingOptions{.max_history_bytes = 6});
  const std::string refusal =
      R"({"ok":false,"result":null,"error":"task too large: 7 bytes, the served agent keeps at most 6 bytes of history"})";
  // The plain and the streamed run refuse with the same single reply, before any model call.
  EXPECT_EQ(served.reply_to(R"({"method":"llm/run","task":"1234567"})"), refusal);
  EXPECT_EQ(served.stream_replies(R"({"method":"stream/run","task":"1234567"})"), std::vector<std::string>{refusal});
  EXPECT_EQ(served.reply_to(R"({"method":"llm/run","task":"12"})"), R"({"ok":true,"result":{"text":"ok"},"error":null})");
  // One model call in all: neither refused task reached the script.
  EXPECT_EQ(rig.script->calls().size(), 1u) << "only the task within the bound was run";
  // The kept run stores its task, the reply and the answer, both "ok".
  EXPECT_EQ(served.served_messages(), (std::vector<LlmMessage>{{LlmMessage::User{react::Content{"12"}}},
                                                              {LlmMessage::Assistant{"ok"}},
                                                              {LlmMessage::Assistant{"ok"}}}));
}

// A task the service refuses as malformed or too large would break every later run of every
// caller if it stayed; other failures keep their task as before. The status of the service's
// reply decides, whatever the error's text says.
TEST(ServedAgent, ARunTheServiceRefusedLeavesTheHistoryAsItWas) {
  using react::LlmError;
  // One row: the method to call, the failure the model returns (with an HTTP status or none) and
  // whether the task should stay in the history.
  struct Case {
    const char* method;
    LlmError failure;
    bool task_kept;
  };
  // Only statuses 400 and 413 drop the task. A 500, or an error whose text mentions HTTP 400 but
  // carries no status, keeps it, which shows the status decides and not the text.
  const Case cases[] = {
      {"llm/run", LlmError{LlmError::Http{"too long"}, 400}, false},
      {"llm/run", LlmError{LlmError::Http{"too large"}, 413}, false},
      {"stream/run", LlmError{LlmError::Other{"too long"}, 400}, false},
      {"stream/run", LlmError{LlmError::Other{"too large"}, 413}, false},
      {"llm/run", LlmError{LlmError::Http{"HTTP 500 Internal Server Error: down"}, 500}, true},
      {"llm/run", LlmError{LlmError::Parse{"HTTP 400 in a reply"}}, true},
      {"stream/run", LlmError{LlmError::Other{"HTTP 400 Bad Request: an error event in a 200 reply"}}, true},
  };
  for (const Case& c : cases) {
    // The trace names the method, the error and its status, with 0 standing for none.
    SCOPED_TRACE(c.method + (" " + c.failure.display()) + " status " + std::to_string(c.failure.http_status.value_or(0)));
    AgentRig rig({{answer("a")}, {c.failure}});
    Served served(rig);
    // A first good run seeds the history, so "as it was" is not empty and the given-back wait can
    // tell when it returns.
    ASSERT_EQ(outcome(run_task(served.client.invoke_rpc(run_request(method::kLlmRun, "one")))), R"({"text":"a"})");
    std::vector<LlmMessage> expected = served.served_messages();
    // Written by hand so the row chooses the method text exactly.
    const std::string request = std::string(R"({"method":")") + c.method + R"(","task":"bad"})";
    if (std::string_view(c.method) == "llm/run") {
      EXPECT_EQ(served.reply_to(request).rfind(R"({"ok":false)", 0), 0u);
    } else {
      // A streamed failure may send events first; only the last reply has to be the failure.
      EXPECT_EQ(served.stream_replies(request).back().rfind(R"({"ok":false)", 0), 0u);
    }
    // When the task is kept, only the user message "bad" is added, never a reply.
    if (c.task_kept) expected.push_back({LlmMessage::User{react::Content{"bad"}}});
    EXPECT_EQ(served.served_messages_given_back(), expected);
  }
}

TEST(ServedAgent, ToolsAreListedAndCalledByExactNameThroughHooksAndPlugins) {
  AgentRig rig({});
  ASSERT_TRUE(rig.agent.try_add_tool(echo_tool()));
  auto shell = tools::BashTool::create("bash");
  ASSERT_TRUE(shell);
  ASSERT_TRUE(rig.agent.try_add_async_tool(*shell));
  // The journal records each BeforeToolCall hook, so its line count shows how many calls passed
  // the hooks.
  rig.watch(HookEvent::BeforeToolCall);
  auto plugin = std::make_shared<testing::EditingPlugin>("p");
  // The plugin appends "!" to the text argument and passes the call on; "hi" should come back as
  // "hi!".
  plugin->tool_call = [](ToolCallWrapper call) -> std::optional<ToolCallWrapper> {
    call.args["text"] = call.args.value("text", "") + "!";
    return call;
  };
  rig.agent.plugins().register_plugin(plugin);
  Served served(rig);

  // Only "echo" is listed: the bash tool is on the agent but not served, as expose_shell defaults
  // to off.
  EXPECT_EQ(outcome(run_task(served.client.invoke_rpc(tool_list_request()))),
            R"({"tools":[{"description":"sync echo","name":"echo","parameters":{}}]})");
  EXPECT_EQ(outcome(run_task(served.client.call("echo", Json{{"text", "hi"}}))), R"({"echoed":"hi!"})");
  ASSERT_EQ(rig.journal->lines().size(), 1u);
  // One hook line whose call id starts with "bus_", checked as a prefix since the rest varies.
  EXPECT_EQ(rig.journal->lines()[0].rfind("h before_tool_call call_id=bus_", 0), 0u) << rig.journal->lines()[0];

  // Names must match exactly: an empty name, the prefix "ech" and the unserved "bash" all get the
  // same not-found error as an unknown tool.
  const std::pair<const char*, const char*> kRefused[] = {
      {"", "error Tool execution failed: Tool not found: "},
      {"ech", "error Tool execution failed: Tool not found: ech"},
      {"bash", "error Tool execution failed: Tool not found: bash"},
  };
  for (const auto& [name, expected] : kRefused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(run_task(served.client.call(name, Json{{"command", "echo hi"}}))), expected);
  }
}

TEST(ServedAgent, TheShellToolServesOnlyWhenTheAgentOptsIn) {
  AgentRig rig({});
  auto shell = tools::BashTool::create("bash");
  ASSERT_TRUE(shell);
  ASSERT_TRUE(rig.agent.try_add_async_tool(*shell));
  // A separate endpoint; expose_shell opts the bash tool into serving.
  Served served(rig, "agents/shell", ServingOptions{.expose_shell = true});
  auto ran = run_task(served.client.call("bash", Json{{"command", "echo served"}}));
  ASSERT_TRUE(ran) << ran.error().display();
  // Only checks that the command's output contains "served", whatever JSON wraps it.
  EXPECT_NE(ran->dump().find("served"), std::string::npos) << ran->dump();
}

TEST(ServedAgent, AToolCallIsBoundedByTheAgentsTimeOut) {
  auto config = testing::test_config();
  // The agent's time-out is 1 second, far below the client's 5, so the agent's bound is what ends
  // the call.
  config.timeout_secs = 1;
  AgentRig rig({}, config);
  ASSERT_TRUE(rig.agent.try_add_tool(std::make_shared<SyncTool>("slow", [](const Json&) -> Result<Json, react::ToolError> {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return Json("late");
  })));
  Served served(rig);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(run_task(served.client.call("slow", Json::object()))), "error Tool execution failed: Tool execution failed: timeout");
  // 2900 ms is below the tool's 3-second sleep: passing shows the reply did not wait for the tool
  // to return.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

TEST(ServedAgent, AStreamedRunSendsItsEventsAndGivesTheHistoryBack) {
  // The model streams "He" and "llo" then ends; the client collects both the chunks and the joined
  // text.
  AgentRig rig({{Stream{{text_token("He"), text_token("llo"), done_token()}}}});
  rig.watch(HookEvent::OnComplete);
  Served served(rig);
  auto collected = run_task(served.client.stream_run("greet"));
  ASSERT_TRUE(collected) << collected.error().display();
  EXPECT_EQ(collected->dump(), R"({"chunks":["He","llo"],"text":"Hello"})");
  // The server reads the run to its end after the final event.
  for (int i = 0; i < 200 && served.served_messages().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The history keeps the task and the joined text as one assistant message, not the separate
  // chunks.
  EXPECT_EQ(served.served_messages(),
            (std::vector<LlmMessage>{{LlmMessage::User{react::Content{"greet"}}}, {LlmMessage::Assistant{"Hello"}}}));
  // Same bounded wait for the two journal lines the OnComplete watch produces.
  for (int i = 0; i < 200 && rig.journal->lines().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rig.journal->lines().size(), 2u) << "the end-of-run hooks ran";
}

TEST(ServedAgent, AStreamedRunThatFailsEndsWithOneErrorReply) {
  // One text event and then a parse error inside the stream.
  AgentRig rig({{Stream{{text_token("a"), react::llm::StreamItem(err(react::LlmError{react::LlmError::Parse{"cut"}}))}}}});
  Served served(rig);
  // "stream_run" with an underscore is accepted as the streamed method.
  const std::vector<std::string> replies = served.stream_replies(R"({"method":"stream_run","task":"x"})");
  // Exactly two replies: the event, then one error; nothing follows the error.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], R"({"ok":true,"result":{"event":{"text":"a","type":"text"}},"error":null})");
  EXPECT_EQ(replies[1].rfind(R"({"ok":false,"result":null,"error":"Session error: )", 0), 0u) << replies[1];
}

// The caller was told the run failed, so the run ends there: no further model call or tool,
// and nothing of it but its task in the conversation.
TEST(ServedAgent, AStreamedRunEndsAtItsFirstErrorAndKeepsOnlyItsTask) {
  // One error item, shared by both rows.
  const react::llm::StreamItem failure = err(react::LlmError{react::LlmError::Other{"Stream error: cut"}});
  struct Case {
    const char* name;
    Stream reply;
    int tool_runs;  // a tool call runs as its token comes, before the error
  };
  // The tool runs once when its call token comes before the error; a text piece runs nothing.
  const Case cases[] = {
      {"a tool call, then an error", Stream{{call_token("c1", "count", Json::object()), failure}}, 1},
      {"a text piece, then an error", Stream{{text_token("partial "), failure}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two steps: the failing stream and the answer for the next run.
    AgentRig rig({{c.reply}, {answer("next")}});  // a call beyond these fails the test
    // A shared atomic counter, so the tool's copy on a server thread and this test see the same
    // count.
    auto ran = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(rig.agent.try_add_tool(std::make_shared<SyncTool>("count", [ran](const Json&) -> Result<Json, react::ToolError> {
      return Json(++*ran);
    })));
    Served served(rig);
    const std::vector<std::string> replies = served.stream_replies(R"({"method":"stream_run","task":"first"})");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].rfind(R"({"ok":false,"result":null,"error":"Session error: )", 0), 0u) << replies[1];
    // The agent is free again: the next run gets the second step.
    EXPECT_EQ(outcome(run_task(served.client.invoke_rpc(run_request(method::kLlmRun, "next")))), R"({"text":"next"})");
    const auto seen = rig.script->calls();
    ASSERT_EQ(seen.size(), 2u);
    // The model's second call sees only the two tasks: no partial text, tool call or tool result
    // of the failed run stayed.
    EXPECT_EQ(seen[1].session, (std::vector<LlmMessage>{{LlmMessage::User{react::Content{"first"}}},
                                                        {LlmMessage::User{react::Content{"next"}}}}));
    EXPECT_EQ(ran->load(), c.tool_runs);
  }
}

// Our querier's cancel notice reaches the run while its tool waits: the run stops at that
// await, so the next caller is served at once and nothing of the dropped run stays.
TEST(ServedAgent, AStreamDroppedMidRunStopsThereAndKeepsNothing) {
  // The first model reply only calls "stuck" and never answers; the second step serves the next
  // run.
  AgentRig rig({{Stream{{call_token("c1", "stuck", Json::object())}}}, {answer("next")}});
  auto stuck = std::make_shared<react::testing::StuckTool>("stuck");
  ASSERT_TRUE(rig.agent.try_add_async_tool(stuck));
  Served served(rig);
  {
    // Opened in an inner scope, so the stream is destroyed at the closing brace while the tool
    // still waits.
    auto stream = run_task(served.raw.stream_channel(R"({"method":"stream_run","task":"slow"})"));
    ASSERT_TRUE(stream) << stream.error().display();
    // Waits up to 1000 × 5 ms for the tool to be entered, so the drop surely lands mid-run.
    for (int i = 0; i < 1000 && stuck->runs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(stuck->runs(), 1);
  }  // dropped: the cancel notice goes out
  // Served at once: the dropped run no longer holds the agent.
  EXPECT_EQ(outcome(run_task(served.client.invoke_rpc(run_request(method::kLlmRun, "next")))), R"({"text":"next"})");
  const auto seen = rig.script->calls();
  ASSERT_EQ(seen.size(), 2u);
  // Only "next" is seen, unlike a run that failed with an error, which kept its task.
  EXPECT_EQ(seen[1].session, (std::vector<LlmMessage>{{LlmMessage::User{react::Content{"next"}}}}));
}

// The exact reply the server sends when a request's caller time-out has passed.
constexpr const char* kTooLate = R"({"ok":false,"result":null,"error":"the caller's time-out passed"})";

using Clock = std::chrono::steady_clock;

// Waits (bounded) until the served model has been asked `count` times.
void await_llm_calls(const AgentRig& rig, std::size_t count) {
  // Asserts an exact count after the wait, so too many model calls fail as well as too few.
  for (int i = 0; i < 1000 && rig.script->calls().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(rig.script->calls().size(), count);
}

TEST(ServedAgent, RequestsPastTheirCallersTimeOutStartNothing) {
  // An empty script, so any model call would already fail the test.
  AgentRig rig({});  // a run that started would ask beyond the script
  auto ran = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(rig.agent.try_add_tool(std::make_shared<SyncTool>("count", [ran](const Json&) -> Result<Json, react::ToolError> {
    return Json(++*ran);
  })));
  Served served(rig);
  // timeout_ms 0 on every method, tool/list included: each is answered late without running
  // anything.
  for (const char* request : {R"({"method":"tool/call","tool_name":"count","args":{},"timeout_ms":0})",
                              R"({"method":"llm/run","task":"x","timeout_ms":0})", R"({"method":"tool/list","timeout_ms":0})"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(served.reply_to(request), kTooLate);
  }
  // A streamed request gets that one reply and no events.
  EXPECT_EQ(served.stream_replies(R"({"method":"stream_run","task":"x","timeout_ms":0})"), std::vector<std::string>{kTooLate});
  // No tool ran and the model was never asked.
  EXPECT_EQ(ran->load(), 0);
  EXPECT_TRUE(rig.script->calls().empty());
}

TEST(ServedAgent, ARunStillWaitingForItsTurnAtItsCallersTimeOutNeverStarts) {
  // The first answer is held for 1500 ms, and the second step is kept for the third run.
  AgentRig rig({{answer("first"), std::chrono::milliseconds(1500)}, {answer("third")}});
  Served served(rig);
  auto first = velm::bus::spawn_task(served.client.invoke_rpc(run_request(method::kLlmRun, "one")));
  // Waits until run one is with the model, so run two has to queue behind it.
  await_llm_calls(rig, 1);
  const auto start = Clock::now();
  EXPECT_EQ(served.reply_to(R"({"method":"llm/run","task":"two","timeout_ms":200})"), kTooLate);
  // 1200 ms is below the first run's 1500 ms hold: the refusal came at run two's own 200 ms
  // time-out, not after the run ahead of it.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1200)) << "answered only after the run before it";
  EXPECT_EQ(outcome(first.get()), R"({"text":"first"})");
  // The third run gets the second step, showing run two used none.
  EXPECT_EQ(outcome(run_task(served.client.invoke_rpc(run_request(method::kLlmRun, "three")))), R"({"text":"third"})");
  EXPECT_EQ(rig.script->calls().size(), 2u);
  EXPECT_EQ(served.served_messages().size(), 6u) << "the runs one and three, nothing of two";
}

TEST(ServedAgent, RunsAndStreamsAreCutAtTheirCallersTimeOut) {
  // A 5-second answer, a stream that sends "a" then stalls, and a normal answer.
  AgentRig rig({{answer("late"), std::chrono::seconds(5)},
                {Stream{{text_token("a")}, Stream::Then::Stall}},
                {answer("next")}});
  Served served(rig);
  auto start = Clock::now();
  EXPECT_EQ(served.reply_to(R"({"method":"llm/run","task":"one","timeout_ms":300})"), kTooLate);
  // A cut at 300 ms, well inside 2 seconds, despite the 5-second model delay.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  start = Clock::now();
  // The streamed run delivers the event it already had, then the late reply.
  EXPECT_EQ(served.stream_replies(R"({"method":"stream_run","task":"two","timeout_ms":300})"),
            (std::vector<std::string>{R"({"ok":true,"result":{"event":{"text":"a","type":"text"}},"error":null})", kTooLate}));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  // The third run gets "next": each cut run used only its own step and let go of the agent.
  EXPECT_EQ(outcome(run_task(served.client.invoke_rpc(run_request(method::kLlmRun, "three")))), R"({"text":"next"})");
}

// The LLM request a cut run waits on ends with an error of its own, as an HTTP client's does:
// the run was still given up by its caller, so nothing of it stays.
TEST(ServedAgent, ARunCutWhileItWaitsForTheModelLeavesTheHistoryAsItWas) {
  for (const char* method : {"llm/run", "stream/run"}) {
    SCOPED_TRACE(method);
    // The second step is held for 5 seconds, so the cut at 300 ms lands while the run waits on the
    // model.
    AgentRig rig({{answer("a")}, {answer("late"), std::chrono::seconds(5), true}});
    Served served(rig);
    // A seed run makes the "before" history non-empty for the given-back wait.
    ASSERT_EQ(outcome(run_task(served.client.invoke_rpc(run_request(method::kLlmRun, "one")))), R"({"text":"a"})");
    const std::vector<LlmMessage> before = served.served_messages();
    const std::string request = std::string(R"({"method":")") + method + R"(","task":"cut","timeout_ms":300})";
    if (std::string_view(method) == "llm/run") {
      EXPECT_EQ(served.reply_to(request), kTooLate);
    } else {
      // The model never answered, so the streamed request gets only the late reply.
      EXPECT_EQ(served.stream_replies(request), std::vector<std::string>{kTooLate});
    }
    EXPECT_EQ(served.served_messages_given_back(), before);
  }
}

// The server cuts at its caller's time-out counted from the query's arrival, and the client
// stops waiting at the same time-out counted from its sending: whichever comes first, the
// caller hears that its time-out passed.
TEST(ServedAgent, ACallerWhoseTimeOutPassesHearsSoWhicheverClockRunsOutFirst) {
  // Twelve rounds per method, since which clock runs out first varies between runs.
  constexpr int kRounds = 12;
  std::vector<react::testing::Step> steps;
  for (int i = 0; i < kRounds; ++i) steps.push_back({answer("late"), std::chrono::seconds(5)});
  for (int i = 0; i < kRounds; ++i) steps.push_back({Stream{{text_token("a")}, Stream::Then::Stall}});
  AgentRig rig(std::move(steps));
  Served served(rig);
  // Same session and endpoint as the fixture, but this client waits only 200 ms.
  const AgentRpcClient impatient = AgentRpcClient::over_bus("agents/bot", served.session, std::chrono::milliseconds(200));
  // The same caller-facing text is expected whichever side's time-out fired.
  const std::string heard = "Tool execution failed: the caller's time-out passed";
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(outcome(run_task(impatient.invoke_rpc(run_request(method::kLlmRun, "x")))), "error " + heard) << "round " << i;
  }
  for (int i = 0; i < kRounds; ++i) {
    // Keeps the text of the last error item, or "no error" if the stream ends without one.
    auto read = [&]() -> asio::awaitable<std::string> {
      auto opened = co_await impatient.stream_run_live("x");
      if (!opened) co_return "open failed: " + opened.error().display();
      std::string last = "no error";
      while (auto item = co_await opened->next()) {
        if (!*item) last = item->error().display();
      }
      co_return last;
    };
    EXPECT_EQ(run_task(read()), heard) << "round " << i;
  }
}

TEST(ServedAgent, AQueryPastTheBoundIsAnsweredBusyAtOnce) {
  // The one answer is held for a second, so the first query fills the bound meanwhile.
  AgentRig rig({{answer("slow"), std::chrono::seconds(1)}});
  // max_queries 1: any query beyond one in progress is refused.
  Served served(rig, "agents/bounded", ServingOptions{.max_queries = 1});
  auto first = velm::bus::spawn_task(served.client.invoke_rpc(run_request(method::kLlmRun, "one")));
  await_llm_calls(rig, 1);
  // Answered busy at once, not queued behind the slow run.
  EXPECT_EQ(served.reply_to(R"({"method":"tool/list"})"), "Query error: server busy: 1 queries waiting");
  EXPECT_EQ(outcome(first.get()), R"({"text":"slow"})");
  EXPECT_EQ(served.reply_when_free(R"({"method":"tool/list"})"), R"({"ok":true,"result":{"tools":[]},"error":null})");
}

// A cut call's tool keeps its thread until it returns, so the query keeps its place in the
// bound until then, whether the caller called the tool or the model of its run did: otherwise
// callers who give up could take every thread there is.
TEST(ServedAgent, AToolRunningOnAfterItsCallerLeftKeepsItsPlaceInTheBound) {
  // One row: the name, the model's script, the request and whether it is streamed.
  struct Case {
    const char* name;
    std::vector<react::testing::Step> script;
    const char* request;
    bool streamed;
  };
  // The tool is reached directly, through a model call in a run, and through a streamed model
  // call.
  const Case cases[] = {
      {"tool/call", {}, R"({"method":"tool/call","tool_name":"held","args":{},"timeout_ms":1000})", false},
      {"llm/run", {{calls({{"c1", "held", "{}"}})}}, R"({"method":"llm/run","task":"x","timeout_ms":1000})", false},
      {"stream_run", {{Stream{{call_token("c1", "held", Json::object())}}}},
       R"({"method":"stream_run","task":"x","timeout_ms":1000})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentRig rig(c.script);  // a call beyond these fails the test
    std::promise<void> opening;  // dropped unset, it lets the tool go too
    // Shared so the tool's copy and the test reach one promise; it is set once, when the tool
    // starts.
    auto entered = std::make_shared<std::promise<void>>();
    // The tool blocks on the shared future until opening is set or dropped.
    auto held = [opened = opening.get_future().share(), entered](const Json&) -> Result<Json, react::ToolError> {
      entered->set_value();
      opened.wait();
      return Json("late");
    };
    ASSERT_TRUE(rig.agent.try_add_async_tool(std::make_shared<react::testing::PoolTool>("held", std::move(held))));
    Served served(rig, "agents/held", ServingOptions{.max_queries = 1});
    // On another thread, since the cut request blocks until its reply.
    auto cut = std::async(std::launch::async, [&] {
      return c.streamed ? served.stream_replies(c.request).back() : served.reply_to(c.request);
    });
    // Up to 20 seconds for the tool to start, so the cut surely hits a running tool.
    ASSERT_EQ(entered->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The caller hears it was too late while the tool still blocks.
    EXPECT_EQ(cut.get(), kTooLate);
    // Busy while the tool runs, well after the cut call's task has ended.
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(served.reply_to(R"({"method":"tool/list"})"), "Query error: server busy: 1 queries waiting") << "probe " << i;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Releases the tool; the bound frees once it returns.
    opening.set_value();
    EXPECT_EQ(served.reply_when_free(R"({"method":"tool/list"})"), R"({"ok":true,"result":{"tools":[]},"error":null})");
  }
}

TEST(ServedAgent, HandWrittenRequests) {
  AgentRig rig({});
  Served served(rig);
  // Method names are case sensitive, and "tool_list" is not accepted although the run methods take
  // underscores. An array request is read by position. Non-JSON and a duplicated key get no reply
  // at all, so the query reports none received.
  const std::pair<const char*, const char*> kCases[] = {
      {R"({"method":"Tool/List"})", R"({"ok":false,"result":null,"error":"unsupported method"})"},
      {R"({"method":"tool_list"})", R"({"ok":false,"result":null,"error":"unsupported method"})"},
      {R"(["tool/list",null,null,null])", R"({"ok":true,"result":{"tools":[]},"error":null})"},
      {"not json", "Query error: No replies received \u2014 query may have timed out or no callable is listening"},
      {R"({"method":"a","method":"b"})", "Query error: No replies received \u2014 query may have timed out or no callable is listening"},
  };
  for (const auto& [request, expected] : kCases) {
    SCOPED_TRACE(request);
    EXPECT_EQ(served.reply_to(request), expected);
  }
}

TEST(ServedAgent, StartsOnceAndStopsServingWhenDropped) {
  AgentRig rig({});
  Served served(rig);
  // A second start of a running server fails.
  auto again = served.server->start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Bus error: server already started");

  // A key with repeated "**" segments: the server is built but refused at start with a bus error.
  AgentCallableServer bad("a/**/b/**/**", served.session, rig.agent.clone());
  auto refused = bad.start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display().rfind("Bus error: ", 0), 0u);

  // Destroying the server stops serving, so the next query gets no reply.
  served.server.reset();
  auto none = run_task(served.client.invoke_rpc(tool_list_request()));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(),
            "Tool execution failed: Query error: No replies received \u2014 query may have timed out or no callable is listening");
}

}  // namespace
}  // namespace velm::agent::rpc
