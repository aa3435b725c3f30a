// The remote-agent tool: the method its arguments choose, the checks made before any traffic,
// and an agent whose run calls a served agent.
#include <gtest/gtest.h>

#include <thread>

#include "agent/bus/agent_callable_server.hpp"
#include "agent/bus/agent_caller_tool.hpp"
#include "agent_rig.hpp"
#include "bus/local_session.hpp"
#include "bus/run_task.hpp"
#include "react/engine/deadline.hpp"
#include "react/engine/test_tools.hpp"

namespace velm::agent::rpc {
namespace {

using react::testing::answer;
using react::testing::calls;
using react::testing::done_token;
using react::testing::Stream;
using react::testing::SyncTool;
using react::testing::text_token;
using testing::AgentRig;

// The cases show how the method is picked. A string "method" is used as given, even "LLM/RUN". A
// non-string "method" is ignored, so {"method":7,"task":"t"} falls through to llm/run. Otherwise a
// "task" key of any type gives llm/run and a "tool_name" key gives tool/call. Anything else,
// including non-objects and unrelated keys, gives tool/list.
TEST(AgentCallerTool, ArgumentsChooseTheMethod) {
  const std::pair<const char*, const char*> kCases[] = {
      {R"("x")", "tool/list"},
      {"3", "tool/list"},
      {"null", "tool/list"},
      {"{}", "tool/list"},
      {R"({"task":"t"})", "llm/run"},
      {R"({"task":5})", "llm/run"},
      {R"({"tool_name":1})", "tool/call"},
      {R"({"method":7,"task":"t"})", "llm/run"},
      {R"({"method":"tool/call","tool_name":"a","task":"t"})", "tool/call"},
      {R"({"method":"LLM/RUN"})", "LLM/RUN"},
      {R"({"other":1})", "tool/list"},
  };
  for (const auto& [args, method] : kCases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(AgentCallerTool::choose_method(Json::parse(args)), method);
  }
}

// Each error is expected exactly, so each check must fail inside run before the client is used.
// The method spelling check accepts "stream_run" and goes on to the missing task. It refuses
// "LLM/RUN" and "tool_call".
TEST(AgentCallerTool, BadArgumentsFailBeforeAnyTraffic) {
  // No session behind the client: anything that got as far as sending would fail otherwise.
  AgentCallerTool tool("remote", AgentRpcClient("nowhere", nullptr));
  const std::pair<const char*, const char*> kCases[] = {
      {R"({"task":5})", "Tool execution failed: missing 'task'"},
      {R"({"method":"stream_run"})", "Tool execution failed: missing 'task'"},
      {R"({"tool_name":1})", "Tool execution failed: missing 'tool_name'"},
      {R"({"method":"LLM/RUN","task":"t"})", "Tool execution failed: method must be one of: llm/run, stream/run, tool/list, tool/call"},
      {R"({"method":"tool_call","tool_name":"x"})", "Tool execution failed: method must be one of: llm/run, stream/run, tool/list, tool/call"},
  };
  for (const auto& [args, expected] : kCases) {
    SCOPED_TRACE(args);
    const Json parsed = Json::parse(args);
    // A "task" that is present but not a string counts as missing, as with {"task":5}.
    auto ran = velm::bus::run_task(tool.run(parsed));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().display(), expected);
  }
  // The description names the endpoint and joins the four method names with "/". The schema is an
  // empty object.
  EXPECT_EQ(tool.description(), "Call remote agent via bus endpoint 'nowhere' using method=llm/run/stream/run/tool/list/tool/call");
  EXPECT_EQ(tool.json_schema(), Json::object());
}

TEST(AgentCallerTool, AnAgentsRunCallsAServedAgentByAllFourMethods) {
  // The remote rig holds two scripted turns: a plain answer consumed by the llm/run call, and a
  // token stream consumed by the stream/run call.
  AgentRig remote({{answer("remote answer")}, {Stream{{text_token("stre"), text_token("amed"), done_token()}}}});
  ASSERT_TRUE(remote.agent.try_add_tool(std::make_shared<SyncTool>("double", [](const Json& args) -> Result<Json, react::ToolError> {
    return Json{{"twice", 2 * args.value("n", 0)}};
  })));
  velm::bus::Session session = velm::bus::open_local_session();
  // The server is given a clone of the remote agent, while the SyncTool added above stays visible
  // to tool/list and tool/call.
  AgentCallableServer server("agents/remote", session, remote.agent.clone());
  ASSERT_TRUE(server.start());

  // One model turn issues all four calls, then the final answer. c2 uses the underscore spelling,
  // c3's empty object falls to tool/list, and c4 passes {"n":21} to "double".
  AgentRig local({{calls({{"c1", "helper", R"({"task":"sub task"})"},
                          {"c2", "helper", R"({"method":"stream_run","task":"s"})"},
                          {"c3", "helper", R"({})"},
                          {"c4", "helper", R"({"tool_name":"double","args":{"n":21}})"}})},
                  {answer("Final Answer: all done")}});
  ASSERT_TRUE(add_remote_agent_tool(local.agent, "helper", "agents/remote", session));
  // The second registration uses a different endpoint but the same name, so only the name clash
  // can make it fail.
  auto again = add_remote_agent_tool(local.agent, "helper", "agents/other", session);
  ASSERT_FALSE(again);
  // A name is taken whatever kind of tool holds it.
  EXPECT_NE(again.error().display().find("duplicate"), std::string::npos) << again.error().display();

  auto answered = velm::bus::run_task(local.agent.react(react::Content{"go"}));
  ASSERT_TRUE(answered) << answered.error().display();
  // The "Final Answer: " prefix is stripped from the model's last reply.
  EXPECT_EQ(*answered, "all done");
  std::vector<std::string> results;
  for (const auto& message : local.messages()) {
    if (auto* result = std::get_if<react::LlmMessage::ToolResult>(&message.value)) results.push_back(result->content);
  }
  // Results keep the call order. The stream call reports both its chunks and the joined text, and
  // tool/list reports the SyncTool's description "sync double" with empty parameters.
  EXPECT_EQ(results, (std::vector<std::string>{
                         R"({"text":"remote answer"})", R"({"chunks":["stre","amed"],"text":"streamed"})",
                         R"({"tools":[{"description":"sync double","name":"double","parameters":{}}]})",
                         R"({"twice":42})"}));
}

TEST(AgentCallerTool, CancellingTheRunAbandonsTheRemoteCall) {
  // The remote's only turn carries a three-second duration, far beyond the 300 ms cut below.
  AgentRig remote({{answer("slow"), std::chrono::seconds(3)}});
  velm::bus::Session session = velm::bus::open_local_session();
  AgentCallableServer server("agents/slow", session, remote.agent.clone());
  ASSERT_TRUE(server.start());
  auto config = testing::test_config("local");
  // The agent's own 30 s time-out is set well past the cut, so only the within deadline can end
  // the run.
  config.timeout_secs = 30;
  AgentRig local({{calls({{"c1", "helper", R"({"task":"take your time"})"}})}}, config);
  ASSERT_TRUE(add_remote_agent_tool(local.agent, "helper", "agents/slow", session));

  std::shared_ptr<const react::Clock> clock = react::steady_clock();
  const auto start = std::chrono::steady_clock::now();
  auto cut = velm::bus::run_task(
      react::within(*clock, react::Clock::later(clock->now(), std::chrono::milliseconds(300)), local.agent.react(react::Content{"go"})));
  EXPECT_FALSE(cut) << "the run should have been cut";
  // 2000 ms is below the remote's three seconds, so passing shows the cut did not wait for the
  // remote reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000)) << "the cut waited for the remote call";
  // The served run still ends on its own; the test leaves nothing running.
  for (int i = 0; i < 1000 && server.agent().with_session([](const AgentSession& s) { return s.messages().size(); }) < 3; ++i) {
    // Polling in 5 ms steps, at most 1000 of them, waits about 5 s at most for the served run to
    // record its messages before the server and session are destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace
}  // namespace velm::agent::rpc
