/*
 * Tests how an agent keeps skills per folder. register_skills drops the skills that the same
 * folder gave before, then adds the new batch at the end. Skills a later folder took over, and
 * skills added alone, are kept. A second test checks that a batch holding a refused name is
 * rejected whole, with a Configuration error naming the skill and its file, and that the skill
 * list stays as it was.
 */
#include <gtest/gtest.h>

#include "agent/agent.hpp"
#include "agent_rig.hpp"
#include "react/engine/test_tools.hpp"

namespace velm::agent {
namespace {

using skills::SkillCategory;
using skills::SkillContent;
using testing::AgentRig;

// A skill whose paths follow from its name: "a" gives file /s/a/SKILL.md in folder /s/a, with an
// empty description.
SkillContent skill(std::string name, std::string instructions) {
  return {{name, "", "/s/" + name + "/SKILL.md", SkillCategory::Other}, std::move(instructions), "/s/" + name};
}

// Lists skills as name=instructions in the agent's order, which shows both replacement and
// position.
std::vector<std::string> names_and_texts(const Agent& agent) {
  std::vector<std::string> out;
  for (const auto& s : agent.skills()) out.push_back(s.metadata.name + "=" + s.instructions);
  return out;
}

TEST(AgentSkills, AFolderReadAgainHoldsWhatItHoldsNow) {
  AgentRig rig({});
  ASSERT_TRUE(rig.agent.add_skill(skill("alone", "0")));
  ASSERT_TRUE(rig.agent.register_skills("/one", {skill("a", "1"), skill("b", "1"), skill("gone", "1")}));
  ASSERT_TRUE(rig.agent.register_skills("/two", {skill("b", "2"), skill("c", "2")}));
  // b from /two replaces the b from /one in its old place. c is appended.
  EXPECT_EQ(names_and_texts(rig.agent), (std::vector<std::string>{"alone=0", "a=1", "b=2", "gone=1", "c=2"}));
  // "b" went to the second folder, so the first one read again gives up only "a" and "gone".
  ASSERT_TRUE(rig.agent.register_skills("/one", {skill("a", "3")}));
  // The new a goes to the end, after c.
  EXPECT_EQ(names_and_texts(rig.agent), (std::vector<std::string>{"alone=0", "b=2", "c=2", "a=3"}));
  ASSERT_TRUE(rig.agent.register_skills("/two", {}));
  EXPECT_EQ(names_and_texts(rig.agent), (std::vector<std::string>{"alone=0", "a=3"}));
  // An empty batch for /two removed b and c. An empty batch for a folder never read removes
  // nothing.
  ASSERT_TRUE(rig.agent.register_skills("/three", {}));
  EXPECT_EQ(names_and_texts(rig.agent), (std::vector<std::string>{"alone=0", "a=3"}));
}

TEST(AgentSkills, ARefusedSkillLeavesTheAgentAsItWas) {
  AgentRig rig({});
  ASSERT_TRUE(rig.agent.try_add_tool(std::make_shared<react::testing::SyncTool>(
      "search", [](const Json&) -> Result<Json, react::ToolError> { return Json(); })));
  ASSERT_TRUE(rig.agent.register_skills("/s", {skill("a", "1")}));
  const struct {
    const char* name;
    std::vector<SkillContent> batch;
    const char* error;
  } kCases[] = {
      {"same name twice in one batch", {skill("x", "1"), skill("x", "2")},
       "Configuration error: skill 'x' (/s/x/SKILL.md) has the name of another skill"},
      {"a tool's name", {skill("a", "2"), skill("search", "")},
       "Configuration error: skill 'search' (/s/search/SKILL.md) has the name of a registered tool"},
      {"a built-in's name", {skill("load_skill", "")},
       "Configuration error: skill 'load_skill' (/s/load_skill/SKILL.md) has the name of a built-in tool"},
      {"not a tool name", {skill("two words", "")},
       "Configuration error: skill 'two words' (/s/two words/SKILL.md) has a name that is not a tool name: use 1 to 64 "
       "letters, digits, '_' or '-'"},
  };
  // Every refused batch is tried on the same agent. a=1 stays even when the batch's first skill
  // would have replaced it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto added = rig.agent.register_skills("/s", c.batch);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().display(), c.error);
    EXPECT_EQ(names_and_texts(rig.agent), (std::vector<std::string>{"a=1"}));
  }
}

}  // namespace
}  // namespace velm::agent
