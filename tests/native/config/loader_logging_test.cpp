/*
 * Checks the lines ConfigLoader::load_sync logs to the config logger by routing spdlog output into
 * a string stream with the pattern "name level message". The logger can start only once per
 * process, so every test calls log_lines() to reuse it and to clear what earlier tests wrote.
 */
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "config/loader.hpp"
#include "logging/log.hpp"
#include "temp_dir.hpp"

namespace velm::config {
namespace {

using testing::TempDir;

// The logger can start only once per process; every test here shares it and empties it first.
std::ostringstream& log_lines() {
  static std::ostringstream lines;
  // This initializer runs once. log::start reports failure through a value, so an empty result
  // means it started.
  static const bool started = [] {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    sink->set_pattern("%n %l %v");
    // Trace level for the config logger lets the debug lines through.
    return !log::start(log::Filter{{{"config", log::Level::Trace}}}, {sink}).has_value();
  }();
  EXPECT_TRUE(started);
  lines.str("");
  return lines;
}

TEST(ConfigLoaderLog, ALoadReportsStrategySourcesAndSkippedOnes) {
  TempDir dir;
  const auto missing = (dir.path() / "gone.json").string();
  // Override and First log one wording after a failed source; DeepMerge and Accumulate log
  // another.
  const struct {
    MergeStrategy strategy;
    const char* after_failure;
  } kCases[] = {
      {MergeStrategy::Override, "尝试下一个"},
      {MergeStrategy::First, "尝试下一个"},
      {MergeStrategy::DeepMerge, "跳过"},
      {MergeStrategy::Accumulate, "跳过"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.strategy.word());
    auto& lines = log_lines();
    ConfigLoader loader(c.strategy);
    loader.add_file(missing);
    loader.add_inline(Json::object());
    ASSERT_TRUE(loader.load_sync());
    EXPECT_EQ(lines.str(), "config::loader info 开始加载配置（同步），策略: " + std::string(c.strategy.word()) +
                               "\n"
                               "config::loader debug 配置源数量: 2\n"
                               "config::loader debug 加载配置源失败: Config file not found: " +
                               missing + ", " + c.after_failure + "\n");
    // The second load_sync returns the kept value and so logs nothing at all.
    lines.str("");
    ASSERT_TRUE(loader.load_sync());
    EXPECT_EQ(lines.str(), "") << "a kept value is returned silently";
  }
}

TEST(ConfigLoaderLog, NoSourcesIsAWarning) {
  auto& lines = log_lines();
  ConfigLoader loader;
  ASSERT_TRUE(loader.load_sync());
  EXPECT_EQ(lines.str(),
            "config::loader info 开始加载配置（同步），策略: override\n"
            "config::loader debug 配置源数量: 0\n"
            "config::loader warning 未指定任何配置源，返回空配置\n");
}

TEST(ConfigLoaderLog, ASkippedDirectoryFileIsNamedInQuotes) {
  TempDir dir;
  const auto conf = dir.mkdir("conf");
  const auto bad = dir.write("conf/a.json", "{");
  ConfigLoader loader;
  ASSERT_TRUE(loader.add_directory(conf));
  auto& lines = log_lines();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(loader.load_sync());
  ::testing::internal::GetCapturedStderr();
  // Only a substring is checked, because other lines come before it. The skipped file's path is
  // wrapped in double quotes.
  EXPECT_NE(lines.str().find("config::loader debug 跳过文件 \"" + bad + "\": JSON error: "), std::string::npos)
      << lines.str();
}

}  // namespace
}  // namespace velm::config
