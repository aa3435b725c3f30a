/*
 * Checks McpToolAdapter, which exposes one tool of an MCP server as an agent tool. The adapter
 * reports the tool under a name prefixed with the server's namespace and forwards each run as a
 * tools/call through an McpClient. Here the client talks to the scripted Python stub server. The
 * tests cover the adapter's reported metadata and how results and each kind of failure read as
 * ToolError text. They also cover the per-call time-out and how seconds convert to it. Finally,
 * they check that many calls in flight, whether started directly or by concurrent agent runs, do
 * not hold runtime workers while they wait.
 */
#include "agent/mcp/mcp_tool_adapter.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent.hpp"
#include "agent/agent_rig.hpp"
#include "scripted_stub.hpp"

namespace velm::agent::mcp {
namespace {

using http::testing::run_async;
using http::testing::Started;
using react::testing::answer;
using react::testing::calls;
using testing::reply;
using testing::stub;

// The default per-call time-out is one minute, so in every test except the time-out test the
// outcome comes from the stub, not from the bound.
constexpr std::chrono::milliseconds kMinute(60'000);

// An object schema with one required string field. Tests compare both the adapter's schema and the
// agent's listed tool parameters with it.
const ToolDefinition kReadFile{
    "read_file", "Reads a file",
    Json{{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}, {"required", Json::array({"path"})}}};

// The namespace is always "fs", so the adapter's name becomes "fs_read_file".
std::shared_ptr<McpToolAdapter> adapter_of(std::shared_ptr<McpClient> client,
                                           std::chrono::milliseconds timeout = kMinute) {
  return std::make_shared<McpToolAdapter>("fs", kReadFile, std::move(client), timeout);
}

// Holds the arguments for as long as the call runs.
asio::awaitable<Result<Json, react::ToolError>> call(std::shared_ptr<McpToolAdapter> adapter, Json args) {
  // The coroutine takes the adapter's shared_ptr and the arguments by value, so both stay alive in
  // its frame until run finishes.
  co_return co_await adapter->run(args);
}

// Reduces an outcome to one comparable string: the result's JSON dump, or "error: " followed by
// the ToolError display.
std::string outcome_text(const Result<Json, react::ToolError>& outcome) {
  return outcome ? outcome->dump() : "error: " + outcome.error().display();
}

TEST(McpToolAdapter, IsKnownByItsNamespacedNameAndSendsTheServersName) {
  // After its (empty) turns the stub runs in "echo" mode, answering each request with that
  // request's params.
  auto adapter = adapter_of(stub(Json::array(), "echo"));
  EXPECT_EQ(adapter->name(), "fs_read_file");
  EXPECT_EQ(adapter->description(), "Reads a file");
  EXPECT_EQ(adapter->json_schema(), kReadFile.input_schema);
  EXPECT_EQ(adapter->category(), "builtin");
  EXPECT_FALSE(adapter->is_cancelable());
  // The OpenAI-style definition is compared with one built from just the name and description.
  EXPECT_EQ(adapter->to_openai_definition(), react::ToolDefinition::make("fs_read_file", "Reads a file"));
  // The stub answers with the request's params: name and arguments as sent, whatever the arguments.
  for (const Json& args : {Json{{"path", "a.txt"}}, Json("text"), Json(3.5), Json(nullptr), Json::array({1})}) {
    // Each kind of JSON value, including a string, number, null and array, reaches the server
    // unchanged as the arguments.
    SCOPED_TRACE(args.dump());
    auto outcome = run_async(call(adapter, args));
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(*outcome, (Json{{"arguments", args}, {"name", "read_file"}}));
  }
  // An empty namespace still keeps the joining underscore. No client is needed, because only the
  // name is read.
  McpToolAdapter empty_namespace("", kReadFile, nullptr, kMinute);
  EXPECT_EQ(empty_namespace.name(), "_read_file");
}

TEST(McpToolAdapter, ReturnsTheResultWholeAndFailsWithTheClientsText) {
  struct Case {
    const char* name;
    const char* line;
    const char* expected;
  };
  // Each case scripts a single reply and then "hang", so the outcome comes from that reply alone.
  // A result passes through whole, with keys sorted in the dump. An isError result fails with its
  // text, or with a fixed message when it has no text. A JSON-RPC error reads as its code and
  // message. A response with neither result nor error is a protocol error.
  const Case kCases[] = {
      {"result", R"({"jsonrpc":"2.0","id":{id},"result":{"content":[{"type":"text","text":"hi"}],"isError":false}})",
       R"({"content":[{"text":"hi","type":"text"}],"isError":false})"},
      {"tool error with text",
       R"({"jsonrpc":"2.0","id":{id},"result":{"content":[{"type":"text","text":"no such file"}],"isError":true}})",
       "error: Tool execution failed: Protocol error: no such file"},
      {"tool error without text", R"({"jsonrpc":"2.0","id":{id},"result":{"content":[],"isError":true}})",
       "error: Tool execution failed: Protocol error: MCP tool call returned isError=true"},
      {"server error", R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32602,"message":"Unknown tool"}})",
       "error: Tool execution failed: Server error: -32602 Unknown tool"},
      {"no result", R"({"jsonrpc":"2.0","id":{id}})", "error: Tool execution failed: Protocol error: No result in response"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto adapter = adapter_of(stub(Json::array({reply(c.line)}), "hang"));
    EXPECT_EQ(outcome_text(run_async(call(adapter, Json::object()))), c.expected);
  }
  // The server goes away while the call waits: a clear error at once.
  auto adapter = adapter_of(stub(Json::array({Json::object()})));
  // With the default "exit" mode the server ends while the call is pending. The call then fails
  // with the closed-output transport error instead of waiting out its minute.
  EXPECT_EQ(outcome_text(run_async(call(adapter, Json::object()))),
            "error: Tool execution failed: Transport error: IO error: server closed its output");
}

TEST(McpToolAdapter, ACallGivesUpAtItsTimeOut) {
  // The stub never answers, so only the 200 ms bound ends the call. The error names request id 1,
  // this client's first request, and the tools/call method.
  auto adapter = adapter_of(stub(Json::array(), "hang"), std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome_text(run_async(call(adapter, Json::object()))),
            "error: Tool execution failed: Transport error: IO error: timed out after 200 ms waiting for request id=1 "
            "method=tools/call");
  // A generous ceiling: it shows the call stopped near its bound, without making the test
  // sensitive to exact timing.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(McpToolAdapter, TheTimeOutIsTheAgentsPerCallTimeOut) {
  // call_timeout_of takes seconds and returns milliseconds, for example 60 gives 60000. Zero stays
  // zero.
  EXPECT_EQ(McpToolAdapter::call_timeout_of(0), std::chrono::milliseconds(0));
  EXPECT_EQ(McpToolAdapter::call_timeout_of(60), std::chrono::milliseconds(60'000));
  // Far beyond what the clock counts: a bound that never comes, not an overflow.
  const auto longest = McpToolAdapter::call_timeout_of(UINT64_MAX);
  // UINT64_MAX seconds saturates to one largest duration, more than a century. Half of UINT64_MAX
  // maps to that same value instead of wrapping to a short time-out.
  EXPECT_GT(longest, std::chrono::hours(24 * 365 * 100));
  EXPECT_EQ(McpToolAdapter::call_timeout_of(UINT64_MAX / 2), longest);
}

// More calls in flight than the runtime has workers, none answered before all have arrived: a
// call that held its worker while it waited would leave none to read the answers.
TEST(McpToolAdapter, CallsInFlightHoldNoWorker) {
  // Twice the workers plus one, so if each waiting call held a worker, none would be left to read
  // the replies.
  const std::size_t in_flight = Runtime::instance().worker_count() * 2 + 1;
  // In "gather:N" mode the stub answers none of the requests until N of them have arrived.
  const std::string gather = "gather:" + std::to_string(in_flight);
  // Several rounds, so that a stall depending on scheduling order has more chances to show.
  for (int round = 0; round < 5; ++round) {
    auto adapter = adapter_of(stub(Json::array(), gather.c_str()));
    std::vector<std::unique_ptr<Started<Result<Json, react::ToolError>>>> running;
    for (std::size_t i = 0; i < in_flight; ++i) {
      // Started begins each call at once, so all calls are in flight before the first get waits on
      // any of them.
      running.push_back(std::make_unique<Started<Result<Json, react::ToolError>>>(call(adapter, Json{{"n", i}})));
    }
    for (std::size_t i = 0; i < in_flight; ++i) {
      auto outcome = running[i]->get();
      ASSERT_TRUE(outcome) << outcome.error().display();
      // Each reply carries its own call's arguments, which shows that replies reach the caller
      // that sent them.
      EXPECT_EQ(outcome->at("arguments"), (Json{{"n", i}}));
    }
  }
}

// As many agent runs as the runtime has workers, and one more, each calling the server's tool
// while the server answers none before all calls have come.
TEST(McpToolAdapter, ConcurrentAgentRunsCallTheServer) {
  // One more run than there are workers. A run that held its worker during the tool call would
  // starve the others.
  const std::size_t runs = Runtime::instance().worker_count() + 1;
  std::vector<react::testing::Step> steps;
  // The script serves all tool-call steps before any final answers. This works only because every
  // run makes its first model call before any run makes its second, and the gather stub forces
  // that.
  for (std::size_t i = 0; i < runs; ++i) steps.push_back({calls({{"c1", "fs_read_file", R"({"path":"a.txt"})"}})});
  for (std::size_t i = 0; i < runs; ++i) steps.push_back({answer("Final Answer: read")});
  AgentConfig config = agent::testing::test_config();
  // A large capacity, so the rate limit does not hold back the runs.
  config.rate_limit = RateLimitConfig{.capacity = 1000};
  agent::testing::AgentRig rig(std::move(steps), std::move(config));
  rig.agent.add_mcp_tool(adapter_of(stub(Json::array(), ("gather:" + std::to_string(runs)).c_str())));

  const auto context = rig.agent.prepare_context();
  // The context lists the MCP tool under its namespaced name, with the server's input schema as
  // its parameters.
  const auto listed = context.tools();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "fs_read_file");
  EXPECT_EQ(listed[0].parameters, kReadFile.input_schema);

  std::vector<Agent> clones;
  // Each clone runs its own session, read back below through with_session, while the added tool is
  // called from every run.
  for (std::size_t i = 0; i < runs; ++i) clones.push_back(rig.agent.clone());
  std::vector<std::unique_ptr<Started<Result<std::string, AgentError>>>> running;
  for (auto& clone : clones) {
    running.push_back(std::make_unique<Started<Result<std::string, AgentError>>>(clone.react(react::Content{"read a"})));
  }
  for (std::size_t i = 0; i < runs; ++i) {
    auto outcome = running[i]->get();
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(*outcome, "read");
    // The third message of each session must be the result of call c1.
    const auto messages = clones[i].with_session([](const AgentSession& s) { return react::LlmMessage::to_vec(s.messages()); });
    ASSERT_GE(messages.size(), 3u);
    // The server gets the model's arguments alone, without the engine's call id.
    EXPECT_EQ(messages[2], (react::LlmMessage{react::LlmMessage::ToolResult{
                               "c1", R"({"arguments":{"path":"a.txt"},"name":"read_file"})"}}));
  }
  // Every scripted step was used: one tool call and one answer for each run.
  EXPECT_EQ(rig.script->unused(), 0u);
}

}  // namespace
}  // namespace velm::agent::mcp
