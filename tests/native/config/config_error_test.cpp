/*
 * Checks that ConfigError::display puts a fixed prefix for each error kind in front of its
 * payload, with non-ASCII payloads passed through unchanged.
 */
#include "config/config_error.hpp"

#include <gtest/gtest.h>

namespace velm::config {
namespace {

TEST(ConfigError, DisplayTextsInsertThePayload) {
  // Paths and messages are inserted as given, with no quoting or escaping.
  const struct {
    ConfigError error;
    const char* text;
  } kCases[] = {
      {{ConfigError::Io{"Permission denied"}}, "IO error: Permission denied"},
      {{ConfigError::UnsupportedFormat{"a/b.txt"}}, "Unsupported file format: a/b.txt"},
      {{ConfigError::TomlParse{"bad key"}}, "TOML parse error: bad key"},
      {{ConfigError::YamlParse{"bad map"}}, "YAML parse error: bad map"},
      {{ConfigError::Json{"bad value"}}, "JSON error: bad value"},
      {{ConfigError::NotFound{"/x/y.json"}}, "Config file not found: /x/y.json"},
      {{ConfigError::Merge{"clash"}}, "Merge error: clash"},
      {{ConfigError::Load{"所有配置源均加载失败"}}, "Load error: 所有配置源均加载失败"},
      {{ConfigError::Custom{"boom"}}, "Custom source error: boom"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

}  // namespace
}  // namespace velm::config
