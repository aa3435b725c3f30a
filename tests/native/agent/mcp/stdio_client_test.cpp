/*
 * Checks McpClient over its stdio transport against the scripted Python stub. stub spawns the stub
 * with a list of turns and a mode for afterwards. The tests make calls through run_async or
 * Started, then check results, error texts and the health state. Where a WireLog is used, they
 * also check the exact lines the stub read. The cases cover finding the response among noise, id
 * numbering, requests given up part-way through a write, replies out of order or unwaited, and
 * many concurrent callers. Further cases cover time-outs, a server that stops reading, restarts,
 * the line cap, the server's own requests, the handshake, paged listing, and the tool, resource
 * and prompt calls.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_stub.hpp"

namespace velm::agent::mcp {
namespace {

using http::testing::run_async;
using http::testing::Started;
using testing::HoldFifo;
using testing::reply;
using testing::stub;
using testing::WireLog;

// A handshake reply whose capabilities offer tools only. The stub sends it back for the initialize
// request.
constexpr const char* kInitResult =
    R"({"jsonrpc":"2.0","id":{id},"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{}},"serverInfo":{"name":"stub","version":"1"}}})";

// Reduces a call to one string: the error text, the result dump, or "no result" when the response
// has none, as with an error response.
std::string result_text(const McpResult<JsonRpcResponse>& r) {
  if (!r) return "error: " + r.error().display();
  return r->result ? r->result->dump() : "no result";
}

TEST(StdioClient, FindsItsResponseAmongOtherLines) {
  struct Case {
    const char* name;
    Json send;
    const char* expected;
  };
  // The client must skip banners, blank lines, stale or non-integer ids, notifications and records
  // with repeated keys. It must accept CRLF, the array form and a final line with no line end.
  // When the stub exits without a reply, the call fails with the closed-output error.
  const Case kCases[] = {
      {"plain", Json::array({R"({"jsonrpc":"2.0","id":{id},"result":{"ok":1}})"}), R"({"ok":1})"},
      {"banner and log lines first",
       Json::array({"Server v1 starting", "", "[info] ready", R"({"jsonrpc":"2.0","id":{id},"result":{"ok":1}})"}),
       R"({"ok":1})"},
      {"crlf", Json::array({Json{{"raw", "{\"jsonrpc\":\"2.0\",\"id\":{id},\"result\":{\"ok\":1}}\r\n"}}}), R"({"ok":1})"},
      {"stale, string and float ids skipped",
       Json::array({R"({"jsonrpc":"2.0","id":99,"result":{"stale":1}})", R"({"jsonrpc":"2.0","id":"1","result":{"s":1}})",
                    R"({"jsonrpc":"2.0","id":1.0,"result":{"f":1}})", R"({"jsonrpc":"2.0","id":{id},"result":{"ok":1}})"}),
       R"({"ok":1})"},
      {"notification skipped",
       Json::array({R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})",
                    R"({"jsonrpc":"2.0","id":{id},"result":{"ok":1}})"}),
       R"({"ok":1})"},
      {"duplicate keys skipped",
       Json::array({R"({"jsonrpc":"2.0","id":{id},"id":{id},"result":{"dup":1}})", R"({"jsonrpc":"2.0","id":{id},"result":{"ok":1}})"}),
       R"({"ok":1})"},
      {"array form", Json::array({R"(["2.0", {id}, {"ok":1}])"}), R"({"ok":1})"},
      {"error response returned", Json::array({R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32000,"message":"bad"}})"}),
       "no result"},
      {"closed output", Json::array(), "error: Transport error: IO error: server closed its output"},
      {"last line without line end", Json::array({Json{{"raw", R"({"jsonrpc":"2.0","id":{id},"result":{"ok":2}})"}}}),
       R"({"ok":2})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto client = stub(Json::array({Json{{"send", c.send}}}));
    EXPECT_EQ(result_text(run_async(client->call("x", std::nullopt))), c.expected);
  }
}

// The first turn answers only id 77, so call "a" times out. Its id 1 is used up anyway, and call
// "b" goes out as id 2. The log shows each request exactly once.
TEST(StdioClient, IdsCountFromOneAndAreUsedUpByFailures) {
  WireLog log;
  auto client = stub(Json::array({Json{{"send", Json::array({R"({"jsonrpc":"2.0","id":77,"result":{}})"})}},
                                  reply(R"({"jsonrpc":"2.0","id":{id},"result":{"second":true}})")}),
                     "hang");
  auto first = run_async(client->call("a", std::nullopt, std::chrono::milliseconds(300)));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "Transport error: IO error: timed out after 300 ms waiting for request id=1 method=a");
  // The second turn's reply answers call "b", the second request.
  EXPECT_EQ(result_text(run_async(client->call("b", Json{{"k", 1}}))), R"({"second":true})");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"method":"a"})");
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":2,"method":"b","params":{"k":1}})");
}

TEST(StdioClient, ALineWhoseCallerGaveUpHalfWayStillGoesOutWhole) {
  // The server reads nothing until the FIFO says so; the pipe fills long before the big
  // request is written, and its caller gives up in the middle of the write.
  const HoldFifo hold;
  // The stub waits on the FIFO, so the 1 MiB request fills the pipe and its caller gives up at 200
  // ms in the middle of the write.
  WireLog log;
  auto client = stub(Json::array({Json{{"wait", hold.path()}, {"send", Json::array({R"({"jsonrpc":"2.0","id":{id},"result":{}})"})}},
                                  reply(R"({"jsonrpc":"2.0","id":{id},"result":{"second":true}})")}),
                     "hang");
  const std::string text(1 << 20, 'x');
  auto first = run_async(client->call("big", Json{{"text", text}}, std::chrono::milliseconds(200)));
  ASSERT_FALSE(first);
  // Released only after the first call has failed. The stub then reads the rest of the big line
  // and the small request behind it.
  hold.release();
  EXPECT_EQ(result_text(run_async(client->call("small", Json{{"k", 1}}, std::chrono::milliseconds(5000)))),
            R"({"second":true})");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The big line arrives complete with the small one intact after it, so giving up never cuts a
  // line short on the wire.
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"method":"big","params":{"text":")" + text + "\"}}");
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":2,"method":"small","params":{"k":1}})");
}

TEST(StdioClient, RoutesResponsesThatArriveOutOfOrder) {
  // The second request is answered first; each response carries its request's params.
  auto client = stub(Json::array({Json::object(),
                                  Json{{"send", Json::array({R"({"jsonrpc":"2.0","id":{id},"result":{params}})",
                                                             R"({"jsonrpc":"2.0","id":{prev_id},"result":{prev_params}})"})}}}));
  // The stub's first turn reads "a" without answering, and its second answers "b" before "a". Each
  // caller must still get the params of its own request.
  Started<McpResult<JsonRpcResponse>> first(client->call("a", Json{{"n", 1}}));
  Started<McpResult<JsonRpcResponse>> second(client->call("b", Json{{"n", 2}}));
  EXPECT_EQ(result_text(first.get()), R"({"n":1})");
  EXPECT_EQ(result_text(second.get()), R"({"n":2})");
}

TEST(StdioClient, ManyCallersWithTimeOutsEachGetTheirOwnResponse) {
  auto client = stub(Json::array(), "echo");
  for (int round = 0; round < 20; ++round) {
    std::vector<std::unique_ptr<Started<McpResult<JsonRpcResponse>>>> calls;
    for (int i = 0; i < 32; ++i) {
      // Every fourth caller gives up almost at once, wherever it stands.
      const auto timeout = i % 4 == 0 ? McpClient::Timeout(std::chrono::milliseconds(1)) : McpClient::Timeout();
      // 32 calls per round, over 20 rounds. Callers with i % 4 == 0 get a 1 ms time-out, and the
      // rest wait without one.
      calls.push_back(std::make_unique<Started<McpResult<JsonRpcResponse>>>(client->call("m", Json{{"n", i}}, timeout)));
    }
    for (int i = 0; i < 32; ++i) {
      auto outcome = calls[i]->get();
      // A short-timeout caller may still win its reply, so only a failure is excused, and only for
      // those callers.
      if (i % 4 == 0 && !outcome) continue;
      ASSERT_TRUE(outcome) << outcome.error().display();
      EXPECT_EQ(*outcome->result, (Json{{"n", i}}));
    }
  }
}

TEST(StdioClient, CallsGivenUpWhileTheServerReadsLeaveItConnected) {
  // Lines given up at once mostly still wait behind the ones before them: that is no stall.
  auto client = stub(Json::array({reply(kInitResult)}), "echo");
  // A zero time-out gives up each call at once. After every round the client must still report
  // connected, and a final call must still be answered.
  ASSERT_TRUE(run_async(client->initialize()));
  for (int round = 0; round < 100; ++round) {
    std::vector<std::unique_ptr<Started<McpResult<JsonRpcResponse>>>> calls;
    for (int i = 0; i < 16; ++i)
      calls.push_back(std::make_unique<Started<McpResult<JsonRpcResponse>>>(
          client->call("m", Json{{"n", i}}, std::chrono::milliseconds(0))));
    for (auto& call : calls) call->get();
    // last_error is shown on failure to explain why the state changed.
    ASSERT_EQ(client->health().state.text(), "connected") << "round " << round << ": " << client->health().last_error.value_or("");
  }
  EXPECT_EQ(result_text(run_async(client->call("m", Json{{"n", -1}}))), R"({"n":-1})");
}

TEST(StdioClient, RepliesNobodyWaitsForAreReadAndDropped) {
  // Each answer is as large as its request: far more than the pipe holds, with nobody waiting.
  auto client = stub(Json::array(), "echo");
  // Twenty 1 MiB calls give up after 1 ms, but their echoes still come back. Those echoes must be
  // read and dropped, or the pipe would stay full and the next request would never be answered.
  const Json big{{"text", std::string(1 << 20, 'x')}};
  for (int i = 0; i < 20; ++i) run_async(client->call("big", big, std::chrono::milliseconds(1)));
  EXPECT_EQ(result_text(run_async(client->call("small", Json{{"k", 1}}, std::chrono::milliseconds(30000)))), R"({"k":1})");
  // No handshake was ever made, so the state still reads "disconnected".
  EXPECT_EQ(client->health().state.text(), "disconnected");
}

TEST(StdioClient, CallsEndAtOnceWhileTheServerIsKnownNotToRead) {
  const HoldFifo hold;
  auto client = stub(Json::array({Json{{"wait", hold.path()}}}), "hang");
  const std::string not_reading = "Transport error: IO error: the server is not reading its input: ";
  // The stub never reads past its wait, so this 1 MiB request fills the pipe. The call's own
  // result is ignored.
  run_async(client->call("big", Json{{"text", std::string(1 << 20, 'x')}}, std::chrono::milliseconds(50)));
  // Probes give up while the server may only be slow; once its input has taken nothing for a
  // while, they are told why at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Short probes are retried every 100 ms, for up to 60 s, until one fails with the not-reading
  // error instead of a plain time-out.
  std::string probed;
  while (!probed.starts_with("error: " + not_reading)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << probed;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    probed = result_text(run_async(client->call("probe", std::nullopt, std::chrono::milliseconds(50))));
  }
  const auto health = client->health();
  // Once the not-reading error appears, the client is failed, and last_error holds the same text
  // the probe got.
  EXPECT_EQ(health.state.text(), "failed");
  EXPECT_EQ("error: " + health.last_error.value_or(""), probed);

  const auto started = std::chrono::steady_clock::now();
  // Despite its 30 s bound, this call must fail at once with the not-reading reason, well under
  // the 10 s check.
  const std::string later = result_text(run_async(client->call("later", std::nullopt, std::chrono::milliseconds(30000))));
  EXPECT_TRUE(later.starts_with("error: " + not_reading)) << later;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // A restart is refused for the same reason, since the server still reads nothing.
  auto restarted = run_async(client->restart());
  ASSERT_FALSE(restarted);
  EXPECT_TRUE(restarted.error().display().starts_with(not_reading)) << restarted.error().display();
}

TEST(StdioClient, ARestartsHandshakeEndsAtItsTimeOut) {
  const std::pair<const char*, bool> kCases[] = {{"reads on, answers nothing", false},
                                                 {"reads nothing after the first handshake", true}};
  for (const auto& [name, stops_reading] : kCases) {
    SCOPED_TRACE(name);
    const HoldFifo hold;
    Json turns = Json::array({reply(kInitResult)});
    if (stops_reading) turns.push_back(Json{{"wait", hold.path()}});
    auto client = stub(turns, "hang");
    ASSERT_TRUE(run_async(client->initialize()));
    // In both cases the restart's handshake times out after 300 ms as request id 2, because the
    // first handshake used id 1.
    auto restarted = run_async(client->restart(std::chrono::milliseconds(300)));
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error().display(),
              "Transport error: IO error: timed out after 300 ms waiting for request id=2 method=initialize");
    // A failed restart leaves the client failed and uninitialized, with last_error set, and counts
    // as one restart.
    const auto health = client->health();
    EXPECT_EQ(health.state.text(), "failed");
    EXPECT_EQ(health.last_error, restarted.error().display());
    EXPECT_FALSE(health.initialized);
    EXPECT_EQ(health.restart_count, 1u);
  }
}

TEST(StdioClient, CallsBegunDuringARestartGoOutAfterItsHandshake) {
  // The server answers every request but the restart's "initialize".
  auto client = stub(Json::array({reply(kInitResult), Json::object(), Json::object()}), "echo");
  // The first turn answers the handshake. The two empty turns send nothing, so the restart's
  // initialize goes unanswered before the stub echoes.
  ASSERT_TRUE(run_async(client->initialize()));
  Started<McpResult<ServerCapabilities>> restart(client->restart(std::chrono::milliseconds(1000)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Poll until the restart is under way, so that the call below begins during it.
  while (client->health().state.text() != "reconnecting") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The call waits behind the restart's handshake and goes out only once that fails at 1000 ms. It
  // then gets its echo within its 30 s bound.
  EXPECT_EQ(result_text(run_async(client->call("m", Json{{"n", 1}}, std::chrono::milliseconds(30000)))), R"({"n":1})");
  // Answered only once the restart had failed, and said so.
  const auto health = client->health();
  EXPECT_EQ(health.state.text(), "failed");
  EXPECT_EQ(health.last_error,
            "Transport error: IO error: timed out after 1000 ms waiting for request id=2 method=initialize");
  EXPECT_FALSE(restart.get());
}

// Spawns a fresh echo stub and makes one call. A spawn failure is returned as the call's outcome.
asio::awaitable<McpResult<JsonRpcResponse>> spawn_and_call(int n) {
  std::vector<std::string> args{VELM_MCP_STUB, "[]", "echo"};
  auto client = co_await McpClient::spawn(VELM_PYTHON3, std::move(args));
  if (!client) co_return err(std::move(client).error());
  Json params = Json::object();
  params["n"] = n;
  co_return co_await (*client)->call("m", std::move(params));
}

// Each round, 64 calls run on one busy client while 12 other stubs start and answer. Every spawned
// call, and every busy call, must succeed.
TEST(StdioClient, StartsServersWhileOtherClientsTalk) {
  auto busy = stub(Json::array(), "echo");
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Started<McpResult<JsonRpcResponse>>>> traffic, spawned;
    for (int i = 0; i < 64; ++i)
      traffic.push_back(std::make_unique<Started<McpResult<JsonRpcResponse>>>(busy->call("m", Json{{"n", i}})));
    for (int i = 0; i < 12; ++i)
      spawned.push_back(std::make_unique<Started<McpResult<JsonRpcResponse>>>(spawn_and_call(i)));
    for (int i = 0; i < 12; ++i) {
      auto outcome = spawned[i]->get();
      ASSERT_TRUE(outcome) << outcome.error().display();
      EXPECT_EQ(*outcome->result, (Json{{"n", i}}));
    }
    for (auto& call : traffic) EXPECT_TRUE(call->get());
  }
}

TEST(StdioClient, EnforcesTheLineCapWhileReading) {
  constexpr std::size_t kCap = StdioTransport::kMaxLineBytes;
  {
    // A line of exactly kMaxLineBytes is read and skipped as noise, and the response after it
    // still arrives.
    auto client = stub(Json::array({Json{{"send", Json::array({Json{{"bytes", kCap}}, R"({"jsonrpc":"2.0","id":{id},"result":{}})"})}}}));
    EXPECT_EQ(result_text(run_async(client->call("x", std::nullopt))), "{}");
  }
  {
    // One byte more and no line end in sight: the read fails before the line ends.
    auto client = stub(Json::array({Json{{"send", Json::array({Json{{"bytes", kCap + 1}, {"newline", false}}})}}}), "hang");
    // A line one byte over the cap, with no line end, while the stub hangs. The read must fail
    // once the cap is passed instead of waiting for a line end.
    auto outcome = run_async(client->call("x", std::nullopt));
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().display().starts_with("Transport error: IO error: Line too large: "))
        << outcome.error().display();
  }
}

TEST(StdioClient, AnswersTheServersOwnRequests) {
  WireLog log;
  auto client = stub(Json::array({Json{{"send", Json::array({R"({"jsonrpc":"2.0","id":"s1","method":"ping"})",
                                                              R"({"jsonrpc":"2.0","id":7,"method":"roots/list"})"})}},
                                  Json::object(),
                                  reply(R"({"jsonrpc":"2.0","id":1,"result":{"done":true}})")}));
  // Before answering, the stub sends a ping with the string id "s1" and a roots/list request with
  // id 7. The client replies to both while waiting for its own answer.
  EXPECT_EQ(result_text(run_async(client->call("x", std::nullopt))), R"({"done":true})");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  // The client's replies come after its own request in the log. A ping gets an empty result, and
  // an unknown method gets error -32601.
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":"s1","result":{}})");
  EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found"}})");
}

TEST(StdioClient, HandshakeSendsItsParamsAndTheNotification) {
  WireLog log;
  auto client = stub(Json::array({reply(kInitResult)}), "hang");
  auto capabilities = run_async(client->initialize());
  ASSERT_TRUE(capabilities) << capabilities.error().display();
  // The tools capability arrives as an empty object, and absent prompts read as null.
  EXPECT_EQ(capabilities->tools, Json::object());
  EXPECT_EQ(capabilities->prompts, nullptr);
  EXPECT_EQ(client->health().state.text(), "connected");
  // A second initialize on the same client is refused.
  auto again = run_async(client->initialize());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Initialization failed: Already initialized");
  // The notification is on the wire before the next request's answer can be awaited.
  auto tools = run_async(client->call("ping", std::nullopt, std::chrono::milliseconds(200)));
  // The ping's result is not checked. Waiting on it means the initialized notification was written
  // before the log is read.
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"orvelle-agent","version":"1.0.0"},"protocolVersion":"2025-03-26"}})");
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

TEST(StdioClient, HandshakeOutcomesMoveTheState) {
  {
    // A refused handshake reports the server's message, leaves the state disconnected and sets no
    // last_error.
    auto client = stub(Json::array({reply(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"unsupported"}})")}));
    auto refused = run_async(client->initialize());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Initialization failed: unsupported");
    EXPECT_EQ(client->health().state.text(), "disconnected");
    EXPECT_FALSE(client->health().last_error);
  }
  {
    auto client = stub(Json::array({reply(R"({"jsonrpc":"2.0","id":1,"result":{}})")}), "hang");
    auto capabilities = run_async(client->initialize());
    ASSERT_TRUE(capabilities);
    // A result with no capabilities field reads as false for every capability.
    EXPECT_EQ(*capabilities, (ServerCapabilities{false, false, false}));
  }
  {
    // Capabilities given as a string fail to read as a protocol error.
    auto client = stub(Json::array({reply(R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":"all"}})")}), "hang");
    auto bad = run_async(client->initialize());
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().display().starts_with("Protocol error: invalid type: string \"all\""));
  }
  {
    // The stub exits at once, so the handshake fails and the client is left failed and
    // uninitialized.
    auto client = stub(Json::array());
    auto dead = run_async(client->initialize());
    ASSERT_FALSE(dead);
    const auto health = client->health();
    EXPECT_EQ(health.state.text(), "failed");
    EXPECT_EQ(health.last_error, dead.error().display());
    EXPECT_FALSE(health.initialized);
    // A restart of a server that has gone fails at once.
    auto restarted = run_async(client->restart());
    // A restart of a server that is gone fails at once with the closed-output error, yet still
    // counts toward restart_count.
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error().display(), "Transport error: IO error: server closed its output");
    EXPECT_EQ(client->health().restart_count, 1u);
  }
}

TEST(StdioClient, ToolsAreListedPageByPageAndCallResultsRead) {
  auto client = stub(Json::array({
      reply(R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[{"name":"a","inputSchema":{"type":"object"}}],"nextCursor":"p2"}})"),
      reply(R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[{"name":"b","description":"B"}]}})"),
      reply(R"({"jsonrpc":"2.0","id":{id},"result":{"content":[{"type":"image"},{"type":"text","text":"boom"}],"isError":true}})"),
      reply(R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32602,"message":"Unknown tool"}})"),
      reply(R"({"jsonrpc":"2.0","id":{id}})"),
  }));
  // The first page's nextCursor leads to a second request. The second page has no cursor, so
  // listing stops after two tools.
  auto tools = run_async(client->list_tools());
  ASSERT_TRUE(tools) << tools.error().display();
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ((*tools)[0], (ToolDefinition{"a", "", Json{{"type", "object"}}}));
  // A tool with no schema reads as null, and one with no description as empty.
  EXPECT_EQ((*tools)[1], (ToolDefinition{"b", "B", nullptr}));
  // An isError result fails with its first text content ("boom"), skipping the image item.
  EXPECT_EQ(run_async(client->call_tool("a", Json::object())).error().display(), "Protocol error: boom");
  EXPECT_EQ(run_async(client->call_tool("a", Json::object())).error().display(), "Server error: -32602 Unknown tool");
  EXPECT_EQ(run_async(client->call_tool("a", Json::object())).error().display(), "Protocol error: No result in response");
}

TEST(StdioClient, AListingEndsWhenTheServerRepeatsACursor) {
  WireLog log;
  auto client = stub(Json::array({
      reply(R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[{"name":"a"}],"nextCursor":"p2"}})"),
      reply(R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[{"name":"b"}],"nextCursor":"p3"}})"),
      reply(R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[{"name":"c"}],"nextCursor":"p2"}})"),
      reply(R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[]}})"),
  }));
  // The third page returns p2 again, a cursor already seen, so listing fails instead of looping.
  auto tools = run_async(client->list_tools());
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().display(), "Protocol error: tools/list returned a page cursor it had returned before");
  // Only three requests go out, and the fourth turn is never used.
  EXPECT_EQ(log.lines().size(), 3u);
}

TEST(ToolCallResult, FailsOnlyWhenTheToolSaysSo) {
  struct Case {
    const char* result;
    const char* error;
  };
  // Only a boolean true isError fails: the string "true", an array result or a missing flag all
  // pass the result back unchanged. The failure text is the first content item's text, otherwise
  // the error field, otherwise a fixed message.
  const Case kCases[] = {
      {R"({"content":[{"type":"text","text":"ok"}]})", nullptr},
      {R"({"content":[],"isError":false})", nullptr},
      {R"({"isError":"true"})", nullptr},
      {R"([1,2])", nullptr},
      {R"({"content":[{"type":"text","text":"first"},{"text":"second"}],"isError":true})", "Protocol error: first"},
      {R"({"content":"x","error":"plain","isError":true})", "Protocol error: plain"},
      {R"({"isError":true})", "Protocol error: MCP tool call returned isError=true"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.result);
    auto parsed = McpClient::parse_tool_call_result(Json::parse(c.result));
    if (c.error) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().display(), c.error);
    } else {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(*parsed, Json::parse(c.result));
    }
  }
}

TEST(StdioClient, ResourcesAndPrompts) {
  auto client = stub(Json::array({
      reply(R"({"jsonrpc":"2.0","id":{id},"result":[{"uri":"a://1","name":"one"}]})"),
      reply(R"({"jsonrpc":"2.0","id":{id},"result":{}})"),
      reply(R"({"jsonrpc":"2.0","id":{id},"result":{"contents":[{"uri":"a://1","mimeType":"text/plain","text":"hi"}]}})"),
      reply(R"({"jsonrpc":"2.0","id":{id},"result":{"prompts":[{"name":"p"},{"description":"no name"}]}})"),
      reply(R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32601,"message":"Method not found"}})"),
  }));
  // A bare array result reads as the resource list, and a missing description as empty.
  auto listed = run_async(client->list_resources());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->at(0), (McpResource{"a://1", "one", "", std::nullopt}));
  // The second reply is an object, which fails to read as a resource list.
  EXPECT_EQ(run_async(client->list_resources()).error().display(),
            "Protocol error: invalid type: map, expected a sequence");
  auto read = run_async(client->read_resource("a://1"));
  ASSERT_TRUE(read);
  // mimeType in the reply fills the contents' mime type.
  EXPECT_EQ(read->contents.at(0), (ResourceContents{"a://1", "text/plain", "hi"}));
  // One listing includes a prompt with no name, and the next gets a method-not-found error. Both
  // come back as empty lists, since list_prompts returns no error.
  EXPECT_TRUE(run_async(client->list_prompts()).empty());
  EXPECT_TRUE(run_async(client->list_prompts()).empty());
}

TEST(StdioClient, SpawnOfAProgramThatCannotRunFails) {
  // A missing program and a file that cannot be executed both fail at spawn. The error names the
  // program, followed by the system's reason.
  const std::pair<const char*, const char*> kCases[] = {
      {"velm-no-such-program", "Transport error: Process error: velm-no-such-program: No such file or directory"},
      {"/dev/null", "Transport error: Process error: /dev/null: Permission denied"},  // the exec fails
  };
  for (const auto& [program, expected] : kCases) {
    SCOPED_TRACE(program);
    auto failed = run_async(McpClient::spawn(program, {}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), expected);
  }
}

}  // namespace
}  // namespace velm::agent::mcp
