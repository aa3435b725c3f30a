// The client's reading of replies, over a transport that hands out scripted reply texts.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "agent/bus/agent_rpc_client.hpp"
#include "bus/run_task.hpp"

namespace velm::agent::rpc {
namespace {

using react::llm::StreamToken;
using velm::bus::run_task;

// Hands out a fixed list of reply items in order, then std::nullopt, which the client reads as the
// end of the stream.
class ScriptedReplies final : public RpcReplyStream {
 public:
  explicit ScriptedReplies(std::vector<RpcReplyItem> items) : items_(items.begin(), items.end()) {}
  asio::awaitable<std::optional<RpcReplyItem>> next() override {
    // An empty script ends the stream at once; the "no reply at all" case relies on this.
    if (items_.empty()) co_return std::nullopt;
    RpcReplyItem item = std::move(items_.front());
    items_.pop_front();
    co_return std::move(item);
  }

 private:
  std::deque<RpcReplyItem> items_;
};

// Answers single requests with one text and streamed ones with the scripted texts; keeps
// what was sent.
class ScriptedTransport final : public RpcTransport {
 public:
  // With no limit, time_limit is empty and requests carry no "timeout_ms" key. With a limit, that
  // number of milliseconds appears as "timeout_ms" in every request.
  explicit ScriptedTransport(std::vector<RpcReplyItem> replies,
                             std::optional<std::chrono::milliseconds> limit = std::nullopt)
      : replies_(std::move(replies)), limit_(limit) {}
  std::optional<std::chrono::milliseconds> time_limit() const override { return limit_; }
  // Single requests answer with the first scripted reply only. Every case that makes one scripts
  // at least one reply.
  asio::awaitable<Result<std::string, react::ToolError>> request(std::string payload) const override {
    sent.push_back(std::move(payload));
    co_return replies_.front();
  }
  asio::awaitable<Result<std::unique_ptr<RpcReplyStream>, react::ToolError>> request_stream(
      std::string payload) const override {
    sent.push_back(std::move(payload));
    // Each stream gets its own copy of the whole script, so replies_ is never consumed and the
    // transport can open more than one stream.
    co_return std::unique_ptr<RpcReplyStream>(std::make_unique<ScriptedReplies>(replies_));
  }
  // Mutable because the request methods are const. It records each payload in the order sent, so
  // tests can check the wire text.
  mutable std::vector<std::string> sent;

 private:
  std::vector<RpcReplyItem> replies_;
  std::optional<std::chrono::milliseconds> limit_;
};

std::string describe(const LiveItem& item) {
  if (!item) return "error:" + item.error().display();
  if (auto* text = std::get_if<StreamToken::Text>(&item->value)) return "text:" + text->text;
  if (auto* call = std::get_if<StreamToken::ToolCall>(&item->value)) {
    return "call:" + call->name + "|" + call->id.value_or("<none>") + "|" + call->args.dump();
  }
  if (std::holds_alternative<StreamToken::Done>(item->value)) return "done";
  return "other";
}

// The client is taken by value so the coroutine owns it while it runs. A failure to open becomes
// the single entry "open:<error>". Otherwise items are drained until next gives nothing.
asio::awaitable<std::vector<std::string>> read_all(AgentRpcClient client) {
  std::vector<std::string> seen;
  auto opened = co_await client.stream_run_live("t");
  if (!opened) co_return std::vector<std::string>{"open:" + opened.error().display()};
  while (auto item = co_await opened->next()) seen.push_back(describe(*item));
  co_return seen;
}

// Wraps a result text in a success reply with a null error.
std::string ok(const std::string& result) { return R"({"ok":true,"result":)" + result + R"(,"error":null})"; }

struct LiveCase {
  const char* name;
  std::vector<RpcReplyItem> replies;
  std::vector<std::string> seen;
};

// The cases fix these rules. An event with a string "type" becomes a token, and reading stops at
// "done", so the later "after" text is never seen. A reply carrying "text" or "chunks" and no
// event ends with "done"; non-string chunks such as 1 are dropped. Malformed events produce
// nothing. "stopped" ends with no error. A failed reply or parse error ends the stream with that
// error. Running out of replies before "done" is itself an error.
TEST(LiveRunStream, RepliesBecomeTokensByTheFirstRuleThatFits) {
  const std::string done = ok(R"({"event":{"type":"done","text":"x"}})");
  const LiveCase kCases[] = {
      {"events",
       {ok(R"({"event":{"type":"text","text":"He"}})"), ok(R"({"event":{"type":"tool_call","name":"n","args":{"a":1},"id":"c1"}})"),
        done, ok(R"({"event":{"type":"text","text":"after"}})")},
       {"text:He", R"(call:n|c1|{"a":1})", "done"}},
      {"tool call defaults",
       {ok(R"({"event":{"type":"tool_call"}})"), ok(R"({"event":{"type":"tool_call","args":null,"id":5}})"), done},
       {"call:|<none>|{}", "call:|<none>|null", "done"}},
      {"skipped",
       {ok("null"), ok("3"), ok("{}"), ok(R"({"event":{}})"), ok(R"({"event":{"type":7}})"),
        ok(R"({"event":{"type":"text"}})"), ok(R"({"other":1})"), done},
       {"done"}},
      {"final text", {ok(R"({"text":"all"})")}, {"text:all", "done"}},
      {"final chunks", {ok(R"({"chunks":["a",1,"b"]})")}, {"text:a", "text:b", "done"}},
      {"stopped ends quietly", {ok(R"({"event":{"type":"text","text":"a"}})"), ok(R"({"event":{"type":"stopped","text":"a"}})")},
       {"text:a"}},
      {"remote failure", {ok(R"({"event":{"type":"text","text":"a"}})"), R"({"ok":false,"result":null,"error":null})", done},
       {"text:a", "error:Tool execution failed: remote error"}},
      {"unreadable", {std::string("nope")}, {"error:Tool execution failed: invalid response JSON: expected ident at line 1 column 2"}},
      {"transport error", {err(react::ToolError{react::ToolError::Failed{"decode response failed: x"}})},
       {"error:Tool execution failed: decode response failed: x"}},
      {"ended early", {ok(R"({"event":{"type":"text","text":"a"}})")}, {"text:a", "error:Tool execution failed: stream ended before completion"}},
      {"no reply at all", {}, {"error:Tool execution failed: stream ended before completion"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh transport per case keeps sent to this case's single request.
    auto transport = std::make_shared<ScriptedTransport>(c.replies);
    EXPECT_EQ(run_task(read_all(AgentRpcClient("ep", transport))), c.seen);
    ASSERT_EQ(transport->sent.size(), 1u);
    // Without a time limit the request carries no "timeout_ms"; tool_name and args are written as
    // null.
    EXPECT_EQ(transport->sent[0], R"({"method":"stream/run","task":"t","tool_name":null,"args":null})");
  }
}

// stream_run gathers text tokens into "chunks" in order. A tool call is written into chunks as a
// "[tool_call]" line, with an empty id when none was sent. The final "text" comes from the done
// event ("AB"), not from joining chunks.
TEST(LiveRunStream, StreamRunCollectsTextAndChunks) {
  auto transport = std::make_shared<ScriptedTransport>(std::vector<RpcReplyItem>{
      ok(R"({"event":{"type":"text","text":"A"}})"), ok(R"({"event":{"type":"tool_call","name":"N","args":{"v":[1]}}})"),
      ok(R"({"event":{"type":"text","text":"B"}})"), ok(R"({"event":{"type":"done","text":"AB"}})")});
  auto collected = run_task(AgentRpcClient("ep", transport).stream_run("t"));
  ASSERT_TRUE(collected) << collected.error().display();
  EXPECT_EQ(collected->dump(), R"({"chunks":["A","[tool_call] name=N id= args={\"v\":[1]}","B"],"text":"AB"})");

  auto failing = std::make_shared<ScriptedTransport>(std::vector<RpcReplyItem>{
      ok(R"({"event":{"type":"text","text":"A"}})"), R"({"ok":false,"error":"model down"})"});
  // A failed reply mid-stream fails the whole call with the remote's message, and the text
  // gathered before it is discarded.
  auto failed = run_task(AgentRpcClient("ep", failing).stream_run("t"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Tool execution failed: model down");
}

// A missing result reads as null, "error" is ignored when ok is true, a failure with a null or
// absent error reads "remote error", and a reply without "ok" is refused with its parse position.
TEST(AgentRpcClient, SingleRepliesGiveTheResultOrTheError) {
  const std::pair<const char*, const char*> kCases[] = {
      {R"({"ok":true})", "null"},
      {R"({"ok":true,"result":{"text":"hi"},"error":"ignored"})", R"({"text":"hi"})"},
      {R"({"ok":false})", "Tool execution failed: remote error"},
      {R"({"ok":false,"result":1,"error":"boom"})", "Tool execution failed: boom"},
      {R"({"result":1})", "Tool execution failed: invalid response JSON: missing field `ok` at line 1 column 12"},
  };
  for (const auto& [reply, expected] : kCases) {
    SCOPED_TRACE(reply);
    auto transport = std::make_shared<ScriptedTransport>(std::vector<RpcReplyItem>{std::string(reply)});
    auto got = run_task(AgentRpcClient("ep", transport).call("t", Json()));
    EXPECT_EQ(got ? got->dump() : got.error().display(), expected);
    // call sends the tool name with a null task, and Json() goes out as null args.
    EXPECT_EQ(transport->sent.at(0), R"({"method":"tool/call","task":null,"tool_name":"t","args":null})");
  }
}

TEST(AgentRpcClient, EveryRequestCarriesTheCallersTimeOut) {
  const std::string done = ok(R"({"event":{"type":"done","text":""}})");
  auto transport = std::make_shared<ScriptedTransport>(std::vector<RpcReplyItem>{done}, std::chrono::milliseconds(1500));
  AgentRpcClient client("ep", transport);
  (void)run_task(client.invoke_rpc(tool_list_request()));
  (void)run_task(client.call("t", Json{{"a", 1}}));
  (void)run_task(client.stream_run("go"));
  // Every method gets the same "timeout_ms":1500, written after the other four fields.
  EXPECT_EQ(transport->sent, (std::vector<std::string>{
                                 R"({"method":"tool/list","task":null,"tool_name":null,"args":null,"timeout_ms":1500})",
                                 R"({"method":"tool/call","task":null,"tool_name":"t","args":{"a":1},"timeout_ms":1500})",
                                 R"({"method":"stream/run","task":"go","tool_name":null,"args":null,"timeout_ms":1500})"}));
}

// Flattens a result into either its JSON dump or its error text, so each case compares one string.
asio::awaitable<std::string> json_outcome(asio::awaitable<Result<Json, react::ToolError>> task) {
  auto got = co_await std::move(task);
  co_return got ? got->dump() : got.error().display();
}

// Joins the described items with ";"; an opening failure gives just the error text.
asio::awaitable<std::string> live_outcome(asio::awaitable<Result<LiveRunStream, react::ToolError>> opening) {
  auto opened = co_await std::move(opening);
  if (!opened) co_return opened.error().display();
  std::string seen;
  while (auto item = co_await opened->next()) seen += describe(*item) + ";";
  co_return seen;
}

struct DroppedClientCase {
  const char* name;
  // The captureless lambdas below convert to this plain function pointer.
  asio::awaitable<std::string> (*start)(const AgentRpcClient&);
  const char* outcome;
};

// Python drops a client as soon as its call returns, before the request first runs.
TEST(AgentRpcClient, ARequestOwnsItsTransportOnceMade) {
  const DroppedClientCase kCases[] = {
      {"invoke_rpc", [](const AgentRpcClient& c) { return json_outcome(c.invoke_rpc(tool_list_request())); },
       R"({"text":"hi"})"},
      {"call", [](const AgentRpcClient& c) { return json_outcome(c.call("t", Json())); }, R"({"text":"hi"})"},
      {"stream_run", [](const AgentRpcClient& c) { return json_outcome(c.stream_run("t")); },
       R"({"chunks":["hi"],"text":"hi"})"},
      {"stream_run_live", [](const AgentRpcClient& c) { return live_outcome(c.stream_run_live("t")); },
       "text:hi;done;"},
  };
  // The client and the local shared pointer to the transport die at the end of the inner block.
  // The asio awaitable has not started yet, so the request must hold its own reference to the
  // transport.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::weak_ptr<ScriptedTransport> watched;
    std::optional<asio::awaitable<std::string>> request;
    {
      // One reply serves every method: {"text":"hi"} is a whole result for single requests and a
      // final text for streams, which then yields "text:hi" and "done".
      auto transport = std::make_shared<ScriptedTransport>(std::vector<RpcReplyItem>{ok(R"({"text":"hi"})")});
      watched = transport;
      const auto client = std::make_unique<AgentRpcClient>("ep", std::move(transport));
      request.emplace(c.start(*client));
    }
    // A live weak pointer here means the unstarted request keeps the transport alive; only then
    // can it run below and reach the reply.
    ASSERT_FALSE(watched.expired()) << "the request holds nothing of its client's transport";
    EXPECT_EQ(run_task(std::move(*request)), c.outcome);
  }
}

}  // namespace
}  // namespace velm::agent::rpc
