/*
 * Tests apply_model_defaults, which copies api_mode and reasoning_effort from each entry of the
 * llm section whose model equals the configured model exactly. Entries are taken in key order, so
 * a later key overrides an earlier one, and values of the wrong type are passed over. A table of
 * merged documents covers a missing or malformed section, split and conflicting entries, and
 * case-sensitive matching. A second test points HOME at a temporary folder so that the overload
 * without a document reads the user's TOML configuration.
 */
#include "agent/agent_config.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/temp_dir.hpp"

namespace velm::agent {
namespace {

TEST(ApplyModelDefaults, TakesEveryMatchingEntryInKeyOrder) {
  const struct {
    const char* name;
    Json merged;
    std::string api_mode;
    std::optional<std::string> effort;
  } kCases[] = {
      {"no llm section", Json{{"bus", Json::object()}}, "chat", std::nullopt},
      {"not an object", Json::array({1}), "chat", std::nullopt},
      {"llm not an object", Json{{"llm", "x"}}, "chat", std::nullopt},
      {"other models", Json{{"llm", {{"a", {{"model", "m2"}, {"api_mode", "responses"}}}}}}, "chat", std::nullopt},
      {"both keys", Json{{"llm", {{"a", {{"model", "m1"}, {"api_mode", "responses"}, {"reasoning_effort", "high"}}}}}},
       "responses", "high"},
      {"split over entries", Json{{"llm", {{"fast", {{"model", "m1"}, {"api_mode", "responses"}}},
                                           {"slow", {{"model", "m1"}, {"reasoning_effort", "high"}}}}}},
       "responses", "high"},
      {"later key wins", Json{{"llm", {{"b", {{"model", "m1"}, {"api_mode", "second"}}},
                                       {"a", {{"model", "m1"}, {"api_mode", "first"}}}}}},
       "second", std::nullopt},
      {"wrong types ignored", Json{{"llm", {{"a", {{"model", "m1"}, {"api_mode", 3}, {"reasoning_effort", nullptr}}},
                                            {"b", "text"},
                                            {"c", {{"model", 1}}}}}},
       "chat", std::nullopt},
      {"model compared exactly", Json{{"llm", {{"a", {{"model", "M1"}, {"api_mode", "responses"}}}}}}, "chat",
       std::nullopt},
  };
  // In the case "later key wins", b is written before a, but the object keeps its keys sorted. So
  // a's "first" is applied, then b's "second". In every case the model itself must stay "m1", and
  // api_mode falls back to "chat".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AgentConfig config;
    config.model = "m1";
    apply_model_defaults(config, c.merged);
    EXPECT_EQ(config.api_mode, c.api_mode);
    EXPECT_EQ(config.reasoning_effort, c.effort);
    EXPECT_EQ(config.model, "m1");
  }
}

TEST(ApplyModelDefaults, ReadsTheUsersConfigurationFolder) {
  config::testing::TempDir home;
  home.write(".kesh/conf/llm.toml", "[llm.fast]\nmodel = \"deepseek/deepseek-chat\"\napi_mode = \"responses\"\n");
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  // HOME is swapped only around the two calls and restored, or unset if it had no value, before
  // any check. That way the temporary folder never leaks into other tests.
  setenv("HOME", home.path().c_str(), 1);
  AgentConfig config;
  config.model = "deepseek/deepseek-chat";
  apply_model_defaults(config);
  AgentConfig other;
  // A config left at its default model matches no entry in the file, so it keeps the "chat"
  // default.
  apply_model_defaults(other);
  if (old_home) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
  EXPECT_EQ(config.api_mode, "responses");
  EXPECT_EQ(other.api_mode, "chat");
}

}  // namespace
}  // namespace velm::agent
