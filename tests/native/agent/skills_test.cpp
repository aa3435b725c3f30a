/*
 * Tests skill categories, the FunctionTool wrapper, and the check a skill name must pass before it
 * can be exposed as a tool. Category parsing ignores ASCII case and accepts the short forms "test"
 * and "util". Any other text, including padded or non-ASCII text, falls back to Other.
 * check_skill_name runs against a registry holding one sync tool and one async tool, plus a list
 * with one already loaded skill.
 */
#include <gtest/gtest.h>

#include "agent/schema_tools.hpp"
#include "agent/skills/skill.hpp"
#include "agent/skills/skill_name.hpp"
#include "agent/tools/function_tool.hpp"

namespace velm::agent::skills {
namespace {

TEST(SkillCategory, FromText) {
  const struct {
    const char* text;
    SkillCategory category;
  } kCases[] = {
      {"code", SkillCategory::Code},         {"CODE", SkillCategory::Code},
      {"Code", SkillCategory::Code},         {"analysis", SkillCategory::Analysis},
      {"DATA", SkillCategory::Data},         {"test", SkillCategory::Testing},
      {"Testing", SkillCategory::Testing},   {"util", SkillCategory::Utility},
      {"UTILITY", SkillCategory::Utility},   {"utilities", SkillCategory::Other},
      {" code", SkillCategory::Other},       {"code ", SkillCategory::Other},
      {"", SkillCategory::Other},            {"other", SkillCategory::Other},
      {"c\u00f6de", SkillCategory::Other},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(skill_category_from_str(c.text), c.category);
  }
}

// Every category round-trips: to_string gives its lowercase name, and parsing that name gives the
// category back.
TEST(SkillCategory, Texts) {
  const struct {
    SkillCategory category;
    const char* text;
  } kCases[] = {{SkillCategory::Other, "other"},     {SkillCategory::Code, "code"},
                {SkillCategory::Analysis, "analysis"}, {SkillCategory::Data, "data"},
                {SkillCategory::Testing, "testing"}, {SkillCategory::Utility, "utility"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(to_string(c.category), c.text);
    EXPECT_EQ(skill_category_from_str(c.text), c.category);
  }
}

TEST(FunctionTool, RunsItsHandlerAndKeepsParametersOutOfTheDefinition) {
  const Json schema = Json::parse(R"({"type":"object","properties":{"name":{"type":"string"}},"required":["name"]})");
  const react::ToolError failure{react::ToolError::NotFound{"x"}};
  // The handler returns the fixed failure for null arguments and otherwise wraps the arguments
  // under "got". The trailing true argument is what makes is_skill report true.
  tools::FunctionTool tool("load", "loads", "skill", schema, [&](const Json& args) -> Result<Json, react::ToolError> {
    if (args.is_null()) return err(failure);
    return Json{{"got", args}};
  }, true);

  EXPECT_EQ(*tool.run(Json{{"a", 1}}), (Json{{"got", {{"a", 1}}}}));
  EXPECT_EQ(tool.run(Json()).error(), failure);
  EXPECT_EQ(tool.json_schema(), schema);
  // The definition is compared with one built from the name and description alone, so the schema
  // is not part of it.
  EXPECT_EQ(tool.to_openai_definition(), react::ToolDefinition::make("load", "loads"));
  EXPECT_EQ(tool.category(), "skill");
  EXPECT_TRUE(tool.is_skill());
  EXPECT_FALSE(tool.is_cancelable());
  // Calling cancel on a tool that cannot be cancelled leaves it working, as the following run
  // shows.
  tool.cancel("call-1");
  EXPECT_EQ(*tool.run(Json(2)), (Json{{"got", 2}}));
}

TEST(SkillName, RefusesNamesThatWouldReplaceATool) {
  tools::ToolRegistry registry;
  ASSERT_TRUE(registry.register_tool(std::make_shared<testing::SchemaTool>("search", Json::object())).has_value());
  ASSERT_TRUE(registry.register_async(std::make_shared<testing::AsyncSchemaTool>("py_tool", Json::object())).has_value());
  // This loaded skill supplies the "another skill" refusal for the name "review".
  const std::vector<SkillContent> loaded{{{"review", "reviews", "/s/review/SKILL.md", SkillCategory::Code}, "do", "/s/review"}};

  const struct {
    const char* name;
    const char* refusal;  // nullptr: accepted
  } kCases[] = {
      {"summarise", nullptr},
      {"data-clean_2", nullptr},
      {"", "has no name"},
      {"two words", "has a name that is not a tool name: use 1 to 64 letters, digits, '_' or '-'"},
      {"r\u00e9sum\u00e9", "has a name that is not a tool name: use 1 to 64 letters, digits, '_' or '-'"},
      {"load_skill", "has the name of a built-in tool"},
      {"cancel_tool", "has the name of a built-in tool"},
      {"search", "has the name of a registered tool"},
      {"py_tool", "has the name of a registered tool"},
      {"review", "has the name of another skill"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case uses the path /s/x/SKILL.md, which the refusal message quotes in parentheses
    // after the name. "load_skill" and "cancel_tool" are refused as built-in names even though the
    // registry does not hold them.
    SkillMetadata skill{c.name, "d", "/s/x/SKILL.md", SkillCategory::Other};
    auto checked = check_skill_name(skill, registry, loaded);
    if (!c.refusal) {
      EXPECT_TRUE(checked.has_value()) << checked.error().display();
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().display(),
              std::string("Configuration error: skill '") + c.name + "' (/s/x/SKILL.md) " + c.refusal);
  }
  // The 64-character limit is inclusive: 64 letters pass and 65 fail.
  EXPECT_TRUE(is_tool_name(std::string(64, 'a')));
  EXPECT_FALSE(is_tool_name(std::string(65, 'a')));
}

}  // namespace
}  // namespace velm::agent::skills
