/*
 * Tests how the log level is chosen and applied. choose_level_word takes the first source that
 * applies. level_from_word maps exact words to levels and gives Info for anything else. Filter
 * admits a record by the longest matching target prefix.
 */
#include "logging/level_choice.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velm::log {
namespace {

TEST(LevelChoiceTest, FirstSourceThatApplies) {
  struct Case {
    const char* name;
    std::optional<std::string> filter_variable;
    std::optional<std::string> kesh_log;
    std::optional<Json> config;  // nullopt: the configuration does not load
    std::string expected;
    bool config_loaded;
  };
  // The filter variable wins even when it is empty, and KESH_LOG comes next; in both cases the
  // loader must not be called. Anything other than a string at logging.level falls back to the
  // word error, and so does a configuration that fails to load. The word is returned as written,
  // so DEBUG survives here and is judged by level_from_word.
  const Case cases[] = {
      {"filter variable first", "debug", "trace", Json::object(), "debug", false},
      {"empty filter variable still counts", "", "trace", Json::object(), "", false},
      {"KESH_LOG next", std::nullopt, "debug", Json::object(), "debug", false},
      {"configured level", std::nullopt, std::nullopt, Json{{"logging", {{"level", "warn"}}}}, "warn", true},
      {"configured word kept as written", std::nullopt, std::nullopt, Json{{"logging", {{"level", "DEBUG"}}}},
       "DEBUG", true},
      {"configuration fails to load", std::nullopt, std::nullopt, std::nullopt, "error", true},
      {"nothing configured", std::nullopt, std::nullopt, Json::object(), "error", true},
      {"logging not an object", std::nullopt, std::nullopt, Json{{"logging", "warn"}}, "error", true},
      {"level not a string", std::nullopt, std::nullopt, Json{{"logging", {{"level", 3}}}}, "error", true},
      {"configuration not an object", std::nullopt, std::nullopt, Json::array({1, 2}), "error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool loaded = false;
    // Records whether choose_level_word asked for the configuration, so that lazy loading is
    // checked along with the result.
    const auto load = [&] {
      loaded = true;
      return c.config;
    };
    EXPECT_EQ(choose_level_word(c.filter_variable, c.kesh_log, load), c.expected);
    EXPECT_EQ(loaded, c.config_loaded);
  }
}

TEST(LevelChoiceTest, OnlyExactWordsNameALevel) {
  struct Case {
    const char* word;
    Level expected;
  };
  // Matching is exact and case-sensitive: upper case, leading blanks, longer words and filter
  // directives all give Info.
  const Case cases[] = {
      {"error", Level::Error}, {"warn", Level::Warn},   {"info", Level::Info},
      {"debug", Level::Debug}, {"trace", Level::Trace}, {"DEBUG", Level::Info},
      {"", Level::Info},       {"warning", Level::Info}, {" warn", Level::Info},
      {"debug,velm=trace", Level::Info}, {"react=debug", Level::Info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(level_from_word(c.word), c.expected);
  }
}

TEST(LevelChoiceTest, TracingFilterWritesOnlyOurTargets) {
  struct Case {
    const char* target;
    Level level;
    bool admitted;
  };
  // With Debug, the listed react, bus and velm_native targets are admitted up to Debug, e.g.
  // react::engine at Debug but not at Trace. The other listed targets and the empty target are
  // refused even at Error.
  const Filter filter = tracing_filter(Level::Debug);
  const Case cases[] = {
      {"react::engine", Level::Debug, true},  {"react::engine", Level::Trace, false},
      {"bus", Level::Info, true},             {"agent::bus", Level::Error, true},
      {"velm_native::module", Level::Debug, true},
      {"config::loader", Level::Error, false}, {"logging", Level::Error, false},
      {"zenoh::net", Level::Error, false},     {"nghttp2", Level::Error, false},
      {"openssl", Level::Error, false},        {"", Level::Error, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(filter.admits(c.target, c.level), c.admitted);
  }
}

TEST(LevelChoiceTest, LongestPrefixDecides) {
  // A nullopt level silences its prefix, so react::engine is refused even at Error. The longer
  // react::engine::x prefix turns logging back on, up to Trace. react::other falls to the react
  // rule at Info.
  const Filter filter{{{"react", Level::Info}, {"react::engine", std::nullopt}, {"react::engine::x", Level::Trace}}};
  struct Case {
    const char* target;
    Level level;
    bool admitted;
  };
  const Case cases[] = {
      {"react::other", Level::Info, true},
      {"react::other", Level::Debug, false},
      {"react::engine", Level::Error, false},
      {"react::engine::x", Level::Trace, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(filter.admits(c.target, c.level), c.admitted);
  }
}

}  // namespace
}  // namespace velm::log
