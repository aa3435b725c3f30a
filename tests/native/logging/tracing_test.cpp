#include "logging/tracing.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "../config/temp_dir.hpp"
#include "read_file.hpp"
#include "logging/log.hpp"

namespace velm::log {
namespace {

namespace fs = std::filesystem;
using config::testing::TempDir;
using testing::read_file;

// Logging starts once per process, so each case runs init_tracing in a forked child with its
// own HOME and working directory; the parent then reads what the child left behind.
class TracingTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }

  void enter_child(const char* kesh_log) const {
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("SPDLOG_LEVEL");
    if (kesh_log) {
      setenv("KESH_LOG", kesh_log, 1);
    } else {
      unsetenv("KESH_LOG");
    }
    if (chdir(home_.path().c_str()) != 0) std::exit(2);
  }

  fs::path log_file() const { return home_.path() / ".kesh" / "log" / "kesh.log"; }

  TempDir home_;
};

TEST_F(TracingTest, WritesAdmittedRecordsInTheShortFormat) {
  EXPECT_EXIT(
      {
        enter_child("debug");
        init_tracing();
        VELM_DEBUG("react::engine", "visible {}", 1);
        VELM_TRACE("react::engine", "too detailed");
        VELM_ERROR("config::loader", "never written");
        log_test_message("never written");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  const std::string content = read_file(log_file());
  const std::regex line(
      R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] DEBUG \[react::engine\] tracing_test\.cpp:\d+ visible 1\n)");
  EXPECT_TRUE(std::regex_match(content, line)) << content;
}

TEST_F(TracingTest, TakesTheLevelFromTheConfiguration) {
  home_.write(".kesh/conf/logging.toml", "[logging]\nlevel = \"warn\"\n");
  EXPECT_EXIT(
      {
        enter_child(nullptr);
        init_tracing();
        VELM_WARN("agent", "kept");
        VELM_INFO("agent", "dropped");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string content = read_file(log_file());
  EXPECT_NE(content.find("WARN [agent]"), std::string::npos) << content;
  EXPECT_EQ(content.find("dropped"), std::string::npos) << content;
}

TEST_F(TracingTest, SecondStartIsReportedAndTheFirstLoggerKeepsRunning) {
  EXPECT_EXIT(
      {
        enter_child("info");
        init_tracing();
        init_tracing();
        VELM_INFO("bus", "still here");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^logging: failed to init logger: .+\n$");
  EXPECT_NE(read_file(log_file()).find("still here"), std::string::npos);
}

TEST_F(TracingTest, StaysOffSilentlyWithoutAUsableHome) {
  struct Case {
    const char* name;
    bool home_set;
  };
  const auto home_file = home_.write("not_a_dir", "");
  for (const Case& c : {Case{"no home", false}, Case{"log directory cannot be made", true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          enter_child("info");
          if (c.home_set) {
            setenv("HOME", home_file.c_str(), 1);
          } else {
            unsetenv("HOME");
          }
          init_tracing();
          std::exit(enabled("react", Level::Error) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "^$");
  }
  EXPECT_FALSE(fs::exists(home_.path() / ".kesh"));
}

}  // namespace
}  // namespace velm::log
