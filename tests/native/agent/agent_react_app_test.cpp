/*
 * Tests AgentReActApp, which stands between the ReAct engine's callbacks and the agent's plugin
 * and hook registries. Before an LLM call, a tool call or a tool result, plugins may edit what the
 * engine will use, and the hooks registered for the matching event give the decision that is
 * returned. A Rig builds one app over empty registries and a shared journal that every
 * ScriptedHook writes into. Each test checks both what became of the engine's value and the lines
 * the hooks recorded. Observing events are checked for the data they pass along.
 */
#include "agent/agent_react_app.hpp"

#include <gtest/gtest.h>

#include "agent_test_support.hpp"

namespace velm::agent {
namespace {

using testing::EditingPlugin;
using testing::Journal;
using testing::run_async;
using testing::ScriptedHook;

// Fixed decisions, used both as the answers hooks give and as the results tests expect.
const HookDecision kContinue{HookDecision::Continue{}};
const HookDecision kAbort{HookDecision::Abort{}};

struct Rig {
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  HookRegistry hooks;
  PluginRegistry plugins;
  std::shared_ptr<EditingPlugin> plugin;
  // app is declared after hooks and plugins, so both registries are already built when it is
  // constructed with them.
  AgentReActApp app{"bot", hooks, plugins};

  void hook(HookEvent event, HookDecision answer = kContinue) {
    hooks.register_hook(event, std::make_shared<ScriptedHook>("h", answer, journal));
  }
  // Keeps the plugin so a test can set its callbacks after registering it. The tests rely on the
  // registry using this same object.
  EditingPlugin& with_plugin() {
    plugin = std::make_shared<EditingPlugin>("p");
    plugins.register_plugin(plugin);
    return *plugin;
  }
};

TEST(AgentReActApp, WithoutPluginsOrHooksEverythingPasses) {
  Rig rig;
  react::llm::LlmRequest request;
  request.model = "m";
  const auto before = request;
  EXPECT_EQ(run_async(rig.app.before_llm_call(request)), kContinue);
  // With nothing registered, the request must come back equal to the copy taken before the call.
  EXPECT_EQ(request, before);
  Json args{{"a", 1}};
  EXPECT_EQ(run_async(rig.app.before_tool_call("t", "c1", args)), kContinue);
  EXPECT_EQ(args, (Json{{"a", 1}}));
  react::ToolOutcome result = Json("r");
  EXPECT_EQ(run_async(rig.app.after_tool_result("t", "c1", result)), kContinue);
  EXPECT_EQ(*result, Json("r"));
}

TEST(AgentReActApp, ARequestPluginChangesTheModelButNotTheWireFormat) {
  Rig rig;
  rig.hook(HookEvent::BeforeLlmCall);
  // The plugin sets every wrapper field, but only model and max_tokens reach the request: api_mode
  // and reasoning_effort stay unset. The hook's journal line already shows the new model.
  rig.with_plugin().request = [](LlmRequestWrapper w) -> std::optional<LlmRequestWrapper> {
    w.model = "other";
    w.api_mode = true;
    w.reasoning_effort = react::llm::ReasoningEffort::High;
    w.max_tokens = 7;
    return w;
  };
  react::llm::LlmRequest request;
  request.model = "m";
  EXPECT_EQ(run_async(rig.app.before_llm_call(request)), kContinue);
  EXPECT_EQ(request.model, "other");
  EXPECT_EQ(request.max_tokens, 7u);
  EXPECT_FALSE(request.api_mode);
  EXPECT_FALSE(request.reasoning_effort);
  EXPECT_EQ(rig.journal->lines(), (std::vector<std::string>{"h before_llm_call model=other"}));
}

TEST(AgentReActApp, AToolCallPluginRewritesTheArgumentsOnly) {
  Rig rig;
  rig.hook(HookEvent::BeforeToolCall, kAbort);
  rig.with_plugin().tool_call = [](ToolCallWrapper w) -> std::optional<ToolCallWrapper> {
    // The wrapper carries no call id. The rename is dropped: only args reach the engine, while the
    // hook logs the new args under the old name t. The hook's Abort is what before_tool_call
    // returns.
    EXPECT_FALSE(w.id);
    w.name = "renamed";
    w.args = Json{{"b", 2}};
    return w;
  };
  Json args{{"a", 1}};
  EXPECT_EQ(run_async(rig.app.before_tool_call("t", "c1", args)), kAbort);
  EXPECT_EQ(args, (Json{{"b", 2}}));
  EXPECT_EQ(rig.journal->lines(), (std::vector<std::string>{R"(h before_tool_call call_id=c1 tool_args={"b":2} tool_name=t)"}));
}

TEST(AgentReActApp, ResultPluginsTurnOutcomesAroundWhileHooksSeeTheToolsOwn) {
  const struct {
    const char* name;
    react::ToolOutcome produced;
    std::function<std::optional<ToolResultWrapper>(ToolResultWrapper)> edit;
    std::string shown;  // "value <json>" or "error <text>"
    std::string hook_sees;
  } kCases[] = {
      {"cleared without text", Json{{"x", 1}},
       [](ToolResultWrapper w) -> std::optional<ToolResultWrapper> {
         w.success = false;
         return w;
       },
       "error Tool error: Plugin error", R"({"x":1})"},
      {"cleared with text", Json(1),
       [](ToolResultWrapper w) -> std::optional<ToolResultWrapper> {
         w.success = false;
         w.error = "nope";
         return w;
       },
       "error Tool error: nope", "1"},
      {"failure made good", err(react::ReactError{react::ReactError::ToolError{"boom"}}),
       [](ToolResultWrapper w) -> std::optional<ToolResultWrapper> {
         // A failed outcome reaches the plugin as its display text, which starts with "Tool error:
         // ".
         EXPECT_EQ(w.error, "Tool error: boom");
         w.success = true;
         w.result = "fixed";
         return w;
       },
       R"(value "fixed")", ""},
      {"nothing keeps the result", Json(2), [](ToolResultWrapper) -> std::optional<ToolResultWrapper> { return std::nullopt; },
       "value 2", "2"},
      {"a failure handed back as it came stays that failure", err(react::ReactError{react::ReactError::ToolError{"boom"}}),
       [](ToolResultWrapper w) -> std::optional<ToolResultWrapper> { return w; }, "error Tool error: boom", ""},
  };
  // Each case runs one plugin edit over a produced outcome. Clearing success without error text
  // yields "Plugin error". Turning a failure into success takes the plugin's result, and returning
  // nullopt or the wrapper unchanged keeps the outcome. The hook line always shows the tool's own
  // result, which is empty when the tool failed.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.hook(HookEvent::AfterToolCall);
    rig.with_plugin().tool_result = c.edit;
    react::ToolOutcome result = c.produced;
    EXPECT_EQ(run_async(rig.app.after_tool_result("t", "c9", result)), kContinue);
    // Outcomes are compared as text: "value " plus the JSON dump, or "error " plus the error's
    // display.
    EXPECT_EQ(result ? "value " + result->dump() : "error " + result.error().display(), c.shown);
    EXPECT_EQ(rig.journal->lines(), (std::vector<std::string>{"h after_tool_call call_id=c9 tool_name=t tool_result=" + c.hook_sees}));
  }
}

TEST(AgentReActApp, ObservingEventsCarryTheirDataAndCannotStopARun) {
  Rig rig;
  // Every hook here answers Abort. The test checks only the data each call hands its hooks: one
  // journal line per call, in call order.
  for (auto event : {HookEvent::OnMessage, HookEvent::OnComplete, HookEvent::AfterLlmCall}) rig.hook(event, kAbort);
  run_async(testing::finished(rig.app.on_thought("hmm")));
  run_async(testing::finished(rig.app.on_final_answer("42")));
  run_async(testing::finished(rig.app.after_llm_response_step("text", true)));
  react::llm::LlmResponse reply;
  // A default LlmResponse is logged with response_type=react and no text, unlike the streaming
  // step above it.
  run_async(testing::finished(rig.app.after_llm_response(reply)));
  EXPECT_EQ(rig.journal->lines(),
            (std::vector<std::string>{"h on_message thought=hmm", "h on_complete answer=42",
                                      "h after_llm_call had_tool_call=true response_text=text response_type=stream",
                                      "h after_llm_call response_type=react"}));
}

}  // namespace
}  // namespace velm::agent
