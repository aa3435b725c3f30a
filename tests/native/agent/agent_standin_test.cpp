// Agents end to end against the stand-in LLM service over HTTP.
#include <gtest/gtest.h>

#include "agent/agent.hpp"
#include "agent/build_vendor.hpp"
#include "agent_rig.hpp"
#include "providers/replies.hpp"
#include "react/engine/test_tools.hpp"
#include "scoped_env.hpp"
#include "standin_process.hpp"

namespace velm::agent {
namespace {

using react::LlmMessage;
using react::llm::providers::testing::chat_chunk;
using react::llm::providers::testing::chat_reply;
using react::llm::providers::testing::usage_chunk;
using react::testing::SyncTool;
using testing::run_async;

// The key the agent is configured with. The first test checks that it reaches the service as a
// Bearer authorization header.
constexpr const char* kApiKey = "sk-agent-test-77a1";

// Turns a plain chat reply into one whose assistant message has null content and a single function
// call, with finish_reason "tool_calls".
Json tool_call_reply(const std::string& id, const std::string& name, const std::string& arguments) {
  Json reply = chat_reply("");
  reply["choices"][0]["message"] = {{"role", "assistant"},
                                    {"content", nullptr},
                                    {"tool_calls", Json::array({{{"id", id},
                                                                 {"type", "function"},
                                                                 {"function", {{"name", name}, {"arguments", arguments}}}}})}};
  reply["choices"][0]["finish_reason"] = "tool_calls";
  return reply;
}

// A synchronous tool that returns {"sum": a + b}, where a missing number counts as 0.
std::shared_ptr<react::Tool> add_tool(std::string name) {
  return std::make_shared<SyncTool>(std::move(name), [](const Json& args) -> Result<Json, react::ToolError> {
    return Json{{"sum", args.value("a", 0) + args.value("b", 0)}};
  });
}

class AgentStandInTest : public ::testing::Test {
 protected:
  // One StandInProcess is created on first use and shared by every test. SetUp resets it so each
  // test sees only its own script and requests.
  static http::testing::StandInProcess& standin() {
    static http::testing::StandInProcess process;
    return process;
  }

  void SetUp() override {
    standin().reset();
    // Proxy variables are unset through env_, so the agent's requests are not routed through a
    // proxy.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      env_.unset(name);
  }

  // Points the config at the service and gives it the fixed key. Then it builds the vendor the
  // config selects and registers it under the name build_vendor reports.
  static Agent make_agent(AgentConfig config = testing::test_config()) {
    config.base_url = standin().http_base();
    config.api_key = kApiKey;
    auto provider = std::make_shared<react::llm::providers::LlmProvider>();
    auto choice = build_vendor(config);
    provider->register_vendor(choice.name, choice.client);
    return Agent(std::move(config), std::move(provider));
  }

  // The function names of the tools a request offers, in order. The list is empty when the request
  // has no tools.
  static std::vector<std::string> tool_names(const Json& request) {
    std::vector<std::string> names;
    for (const auto& tool : request.value("tools", Json::array())) names.push_back(tool["function"]["name"]);
    return names;
  }

  http::testing::ScopedEnv env_;
};

TEST_F(AgentStandInTest, AModelCallsAToolThenAnswersAndTheEngineIsKept) {
  // Three scripted replies: a call to add, a ReAct final answer, and a reply for the second task.
  standin().script(Json::array({{{"json", tool_call_reply("call_1", "add", R"({"a":2,"b":3})")}},
                                {{"json", chat_reply("Thought: done\nFinal Answer: 5")}},
                                {{"json", chat_reply("again")}}}));
  Agent agent = make_agent();
  ASSERT_TRUE(agent.try_add_tool(add_tool("add")));
  auto answer = run_async(agent.react(react::Content{"what is 2+3?"}));
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, "5");
  EXPECT_TRUE(agent.has_cached_engine());
  const auto history = agent.with_session([](const AgentSession& s) { return LlmMessage::to_vec(s.messages()); });
  // Five messages after the first run. The third is the tool's result, as compact JSON under the
  // model's call id.
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history[2], (LlmMessage{LlmMessage::ToolResult{"call_1", R"({"sum":5})"}}));

  ASSERT_TRUE(run_async(agent.react(react::Content{"and now?"})));
  const Json requests = standin().requests();
  ASSERT_EQ(requests.size(), 3u);
  bool bearer = false;
  for (const auto& h : requests[0]["headers"]) bearer |= h[0] == "authorization" && h[1] == std::string("Bearer ") + kApiKey;
  EXPECT_TRUE(bearer);
  const Json& second = requests[1]["json"];
  // The system message is built from the persona, and load_skill is offered after the agent's own
  // tools.
  EXPECT_EQ(second["messages"][0]["content"], "Persona: persona\n");
  EXPECT_EQ(second["messages"].back()["role"], "tool");
  EXPECT_EQ(tool_names(second), (std::vector<std::string>{"add", "load_skill"}));
  EXPECT_EQ(requests[2]["json"]["messages"].size(), 7u) << "system, the first run's five messages, the new task";
}

TEST_F(AgentStandInTest, ACloneKeepsItsOwnSessionAndTools) {
  standin().script(Json::array({{{"json", chat_reply("one")}}, {{"json", chat_reply("two")}}, {{"json", chat_reply("three")}}}));
  Agent agent = make_agent();
  ASSERT_TRUE(agent.try_add_tool(add_tool("add")));
  ASSERT_TRUE(run_async(agent.react(react::Content{"first"})));
  // The clone is taken after the first run. It shares that history, but tools and runs added later
  // stay separate.
  Agent clone = agent.clone();
  ASSERT_TRUE(clone.try_add_tool(add_tool("plus")));
  ASSERT_TRUE(run_async(clone.react(react::Content{"second"})));
  ASSERT_TRUE(run_async(agent.react(react::Content{"third"})));
  const Json requests = standin().requests();
  ASSERT_EQ(requests.size(), 3u);
  // The clone offers both the add it inherited and its own plus. The original's later request
  // never gains plus.
  EXPECT_EQ(tool_names(requests[1]["json"]), (std::vector<std::string>{"add", "plus", "load_skill"}));
  EXPECT_EQ(tool_names(requests[2]["json"]), (std::vector<std::string>{"add", "load_skill"}));
  EXPECT_EQ(requests[2]["json"]["messages"].size(), 5u) << "the clone's run is not in the original's history";
  // The clone's history holds both its inherited first run and its own, while the original's third
  // request holds only the original's runs.
  EXPECT_EQ(clone.with_session([](const AgentSession& s) { return s.messages().size(); }), 6u);
}

TEST_F(AgentStandInTest, AStreamedRunWithPluginsRewritingTokens) {
  standin().script(Json::array({{{"sse", Json::array({chat_chunk({{"content", "Hel"}}), chat_chunk({{"content", "lo"}}),
                                                      chat_chunk(Json::object(), "stop"), usage_chunk(4, 2), "[DONE]"})}}}));
  Agent agent = make_agent();
  testing::Journal seen;
  auto shout = std::make_shared<testing::EditingPlugin>("shout");
  // Token plugins run in registration order. shout uppercases first, then bracket wraps, so "Hel"
  // streams as "<HEL>".
  shout->token = [](StreamTokenWrapper w) -> std::optional<StreamTokenWrapper> {
    if (auto* text = std::get_if<react::llm::StreamToken::Text>(&w.token.value)) {
      for (char& c : text->text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return w;
  };
  auto bracket = std::make_shared<testing::EditingPlugin>("bracket");
  bracket->token = [](StreamTokenWrapper w) -> std::optional<StreamTokenWrapper> {
    if (auto* text = std::get_if<react::llm::StreamToken::Text>(&w.token.value)) text->text = "<" + text->text + ">";
    return w;
  };
  agent.plugins().register_plugin(shout);
  agent.plugins().register_plugin(bracket);
  auto journal = std::make_shared<testing::Journal>();
  agent.hooks().register_hook(HookEvent::OnComplete, std::make_shared<testing::ScriptedHook>("h", HookDecision{}, journal));
  auto items = run_async(testing::drain(agent.stream("greet")));
  EXPECT_EQ(testing::describe_all(items), (std::vector<std::string>{"text:<HEL>", "text:<LO>", "usage", "done"}));
  // The session keeps the model's own text, not the rewritten tokens. on_complete fires once with
  // the answer and once with total tokens 4 + 2 = 6.
  EXPECT_EQ(agent.with_session([](const AgentSession& s) { return LlmMessage::to_vec(s.messages()); }),
            (std::vector<LlmMessage>{{LlmMessage::User{react::Content{"greet"}}}, {LlmMessage::Assistant{"Hello"}}}));
  EXPECT_EQ(journal->lines(), (std::vector<std::string>{"h on_complete answer=Hello", "h on_complete total_tokens=6"}));
  EXPECT_TRUE(standin().requests()[0]["json"]["stream"].get<bool>());
}

TEST_F(AgentStandInTest, MaxTokensIsSentOnlyWhenConfigured) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> configured;
    std::string api_mode;
    std::optional<std::uint32_t> sent;
  } kCases[] = {
      {"absent", std::nullopt, "chat", std::nullopt},
      {"zero", 0u, "chat", std::nullopt},
      {"set", 100u, "chat", 100u},
      {"responses absent", std::nullopt, "responses", std::nullopt},
      {"responses set", 64u, "responses", 64u},
  };
  // max_tokens is left out when unset or zero. The Responses API sends it as max_output_tokens
  // instead.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Reset per case, so requests()[0] is this case's only request.
    standin().reset();
    const bool responses = c.api_mode == "responses";
    standin().script(Json::array({{{"json", responses ? react::llm::providers::testing::responses_reply("ok") : chat_reply("ok")}}}));
    AgentConfig config = testing::test_config();
    config.max_tokens = c.configured;
    config.api_mode = c.api_mode;
    Agent agent = make_agent(config);
    ASSERT_TRUE(run_async(agent.react(react::Content{"hi"})));
    const Json body = standin().requests()[0]["json"];
    const char* key = responses ? "max_output_tokens" : "max_tokens";
    EXPECT_EQ(body.contains(key), c.sent.has_value()) << body.dump();
    if (c.sent) {
      EXPECT_EQ(body[key], *c.sent);
    }
  }
}

}  // namespace
}  // namespace velm::agent
