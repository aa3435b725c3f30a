/*
 * Tests SkillCache with a 300 s lifetime on a ManualClock: when an entry expires, when
 * get_or_insert keeps or replaces an entry, that records already handed out stay as they were,
 * that names match exactly, and that copies share entries. It also pins the load_skill tool
 * definition the model is given and how requested_skill_name reads a name from call arguments.
 */
#include <gtest/gtest.h>

#include "manual_clock.hpp"
#include "react/engine/json_text.hpp"
#include "react/engine/skill_cache.hpp"

namespace velm::react::testing {
namespace {

using namespace std::chrono_literals;

struct SkillCacheTest : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Every test starts with an empty cache whose entries live 300 s on virtual time.
  SkillCache cache{300s, clock};
};

// At 299.9 s the entry is still returned; at exactly 300 s it is gone, so an entry's age must stay
// below the lifetime. The second get checks that it stays gone.
TEST_F(SkillCacheTest, AnEntryIsFreshUntilItsTimeToLiveAndThenGone) {
  cache.get_or_insert("pdf", "read pdfs", "/skills/pdf");
  clock->advance(299'900ms);
  auto fresh = cache.get("pdf");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->instructions, "read pdfs");
  EXPECT_EQ(fresh->skill_dir, "/skills/pdf");
  clock->advance(100ms);
  EXPECT_FALSE(cache.get("pdf"));
  EXPECT_FALSE(cache.get("pdf"));
}

// At 100 s the entry is fresh, so the new values are ignored and cached_at stays the same; at 300
// s it has expired and is replaced with cached_at set to the current time.
TEST_F(SkillCacheTest, GetOrInsertKeepsAFreshEntryAndReplacesAnExpiredOne) {
  const auto first = cache.get_or_insert("pdf", "old", "");
  clock->advance(100s);
  const auto again = cache.get_or_insert("pdf", "new", "/other");
  EXPECT_EQ(again->instructions, "old");
  EXPECT_EQ(again->skill_dir, "");
  EXPECT_EQ(again->cached_at, first->cached_at);
  clock->advance(200s);
  const auto renewed = cache.get_or_insert("pdf", "new", "/other");
  EXPECT_EQ(renewed->instructions, "new");
  EXPECT_EQ(renewed->cached_at, clock->now());
}

// The held pointer still reads the old record after the expired entry is replaced.
TEST_F(SkillCacheTest, ARecordHandedOutIsNotChangedByLaterStores) {
  const auto held = cache.get_or_insert("pdf", "old", "");
  clock->advance(300s);
  cache.get_or_insert("pdf", "new", "");
  EXPECT_EQ(held->instructions, "old");
}

TEST_F(SkillCacheTest, NamesCompareExactly) {
  cache.get_or_insert("pdf", "x", "");
  EXPECT_FALSE(cache.get("PDF"));
  EXPECT_FALSE(cache.get("pdf "));
  EXPECT_TRUE(cache.get("pdf"));
}

TEST_F(SkillCacheTest, CopiesShareEntries) {
  SkillCache copy = cache;
  copy.get_or_insert("pdf", "x", "");
  EXPECT_TRUE(cache.get("pdf"));
}

TEST(LoadSkillTool, DefinitionAsTheModelSeesIt) {
  const LlmTool tool = load_skill_tool();
  EXPECT_EQ(tool.name, "load_skill");
  EXPECT_EQ(tool.description,
            "Load skill instructions by name. Returns the skill's instructions which you should use to answer the "
            "user's question.");
  // The length check also catches changes in spacing that are hard to see in the text.
  EXPECT_EQ(tool.description.size(), 117u);
  EXPECT_EQ(compact_json(tool.parameters),
            R"({"properties":{"name":{"description":"Name of the skill to load","type":"string"}},"required":["name"],"type":"object"})");
}

// Only a string under "name" counts; a number or a bare array gives an empty name.
TEST(RequestedSkillName, OnlyATextNameCounts) {
  EXPECT_EQ(requested_skill_name(Json{{"name", "pdf"}}), "pdf");
  EXPECT_EQ(requested_skill_name(Json{{"name", 3}}), "");
  EXPECT_EQ(requested_skill_name(Json::array({"pdf"})), "");
}

}  // namespace
}  // namespace velm::react::testing
