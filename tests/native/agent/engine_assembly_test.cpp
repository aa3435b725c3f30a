/*
 * Checks how an agent turns its tools and skills into a ReAct engine and a model context.
 * build_react_engine wraps each agent tool in an adapter and adds the built-in load_skill and
 * cancel_tool, with a 60-second time-out and at most 10 steps under the test config.
 * prepare_context lists the agent's tools for the model, in the order these tests add them, and
 * keeps the first entry of any repeated name. Each skill becomes a tool of its own name and an
 * entry load_skill can find. The agent caches the built engine until its tools or skills change.
 */
#include <gtest/gtest.h>

#include "agent/tool_adapters.hpp"
#include "agent_rig.hpp"
#include "react/engine/test_tools.hpp"

namespace velm::agent {
namespace {

using react::testing::AsyncFnTool;
using react::testing::SyncTool;
using testing::AgentRig;
using testing::run_async;

// A skill whose description, instructions, file path and directory all derive from its name, so
// expected outputs can be written from the name alone.
skills::SkillContent skill(std::string name, skills::SkillCategory category = skills::SkillCategory::Code) {
  return {{name, "about " + name, "/skills/" + name + "/SKILL.md", category}, "steps for " + name, "/skills/" + name};
}

// Always fails with NotFound "inner", to show how adapters report a wrapped tool's error.
std::shared_ptr<react::Tool> failing_tool(std::string name) {
  return std::make_shared<SyncTool>(std::move(name), [](const Json&) -> Result<Json, react::ToolError> {
    return err(react::ToolError{react::ToolError::NotFound{"inner"}});
  });
}

std::vector<std::string> names(std::span<const react::LlmTool> tools) {
  std::vector<std::string> out;
  for (const auto& tool : tools) out.push_back(tool.name);
  return out;
}

// With no skills, load_skill still succeeds, returning an error object with an empty "Available:"
// list.
TEST(EngineAssembly, WithoutSkillsLoadSkillStillAnswersAndTheContextOffersIt) {
  AgentRig rig({});
  ASSERT_TRUE(rig.agent.try_add_tool(failing_tool("zeta")));
  ASSERT_TRUE(rig.agent.try_add_async_tool(std::make_shared<AsyncFnTool>("alpha", [](const Json&) -> Result<Json, react::ToolError> {
    return Json(1);
  })));
  auto engine = rig.agent.build_react_engine();
  ASSERT_TRUE(engine);
  auto load_skill = (*engine)->tools()->get("load_skill");
  ASSERT_TRUE(load_skill);
  EXPECT_EQ(*std::get<std::shared_ptr<react::Tool>>(*load_skill)->run(Json{{"name", "zz"}}),
            (Json{{"error", "Skill 'zz' not found. Available: "}}));
  EXPECT_TRUE((*engine)->tools()->get("cancel_tool"));
  // Without a bus the engine's tool runs have an empty agent id.
  EXPECT_TRUE((*engine)->tool_runs()->agent_id().empty()) << "no bus, no agent id";
  EXPECT_EQ((*engine)->timeout(), std::chrono::seconds(60));
  EXPECT_EQ((*engine)->max_steps(), 10u);

  AgentReactContext context = rig.agent.prepare_context();
  EXPECT_EQ(context.system_prompt(), "bot");
  EXPECT_EQ(names(context.tools()), (std::vector<std::string>{"zeta", "alpha"}));
  // A repeated name is ignored: "zeta" keeps its first description and only "load_skill" is added.
  context.add_tool({"zeta", "another", Json::object()});
  context.add_tool({"load_skill", "loads", Json::object()});
  EXPECT_EQ(names(context.tools()), (std::vector<std::string>{"zeta", "alpha", "load_skill"}));
  EXPECT_EQ(context.tools()[0].description, "sync zeta");
}

TEST(EngineAssembly, AdaptersReportTheWrappedToolsTextAsAFailure) {
  AgentRig rig({});
  ASSERT_TRUE(rig.agent.try_add_tool(failing_tool("zeta")));
  // An agent tool named like the built-in cancel_tool is replaced by the built-in.
  ASSERT_TRUE(rig.agent.try_add_tool(failing_tool("cancel_tool")));
  auto engine = rig.agent.build_react_engine();
  ASSERT_TRUE(engine);
  auto zeta = (*engine)->tools()->get("zeta");
  ASSERT_TRUE(zeta);
  auto& sync = *std::get<std::shared_ptr<react::Tool>>(*zeta);
  EXPECT_EQ(sync.category(), "builtin");
  EXPECT_EQ(sync.run(Json::object()).error().display(), "Tool execution failed: Tool not found: inner");
  auto cancel = std::get<std::shared_ptr<react::Tool>>(*(*engine)->tools()->get("cancel_tool"));
  EXPECT_NE(cancel->description(), "sync cancel_tool") << "the built-in replaces an agent tool of its name";

  // An async adapter reports category "async" and refuses streaming with a plain message.
  AsyncExtensibleToolAdapter adapter(std::make_shared<AsyncFnTool>("a", [](const Json&) -> Result<Json, react::ToolError> {
    return Json(1);
  }));
  EXPECT_EQ(adapter.category(), "async");
  auto streamed = run_async(adapter.run_streaming(Json::object()));
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), "Streaming not supported");
}

TEST(EngineAssembly, SkillsBecomeToolsAndLoadSkillFindsThem) {
  AgentRig rig({});
  ASSERT_TRUE(rig.agent.add_skill(skill("alpha")));
  ASSERT_TRUE(rig.agent.add_skill(skill("beta", skills::SkillCategory::Testing)));
  // A second skill named "alpha" is refused; the first stays.
  EXPECT_FALSE(rig.agent.add_skill(skill("alpha"))) << "a second skill of one name is refused";
  auto engine = rig.agent.build_react_engine();
  ASSERT_TRUE(engine);
  auto run = [&](const std::string& tool, const Json& args) {
    return std::get<std::shared_ptr<react::Tool>>(*(*engine)->tools()->get(tool))->run(args);
  };
  EXPECT_EQ(*run("alpha", Json::object()), (Json{{"skill", "alpha"}, {"instructions", "steps for alpha"}}));
  EXPECT_EQ(*run("load_skill", Json{{"name", "beta"}}),
            (Json{{"name", "beta"}, {"description", "about beta"}, {"instructions", "steps for beta"}, {"skill_dir", "/skills/beta"}}));
  EXPECT_EQ(*run("load_skill", Json{{"name", "gamma"}}), (Json{{"error", "Skill 'gamma' not found. Available: alpha, beta"}}));
  // Arguments that are not an object are looked up as the name "unknown".
  EXPECT_EQ(*run("load_skill", Json::array({"alpha"})), (Json{{"error", "Skill 'unknown' not found. Available: alpha, beta"}}));

  const AgentReactContext context = rig.agent.prepare_context();
  ASSERT_EQ(context.skills().size(), 2u);
  // The context entry holds the category as text, the description and the name.
  EXPECT_EQ(context.skills()[1], (react::Skill{"testing", "about beta", "beta"}));
  EXPECT_TRUE(context.tools().empty()) << "skill tools are not listed; the engine adds load_skill itself";
}

TEST(EngineAssembly, ChangingToolsOrSkillsDropsTheCachedEngineButMarkingAnMcpToolDoesNot) {
  using react::testing::answer;
  AgentRig rig({{answer("a")}, {answer("b")}});
  ASSERT_TRUE(run_async(rig.agent.react(react::Content{"one"})));
  // Marking a tool as MCP keeps the engine cached.
  rig.agent.mark_mcp_tool("remote");
  EXPECT_TRUE(rig.agent.has_cached_engine());
  // Adding a tool drops the cache; the next react builds a new engine, and adding a skill drops it
  // again.
  ASSERT_TRUE(rig.agent.try_add_tool(failing_tool("zeta")));
  EXPECT_FALSE(rig.agent.has_cached_engine());
  ASSERT_TRUE(run_async(rig.agent.react(react::Content{"two"})));
  ASSERT_TRUE(rig.agent.add_skill(skill("alpha")));
  EXPECT_FALSE(rig.agent.has_cached_engine());
}

}  // namespace
}  // namespace velm::agent
