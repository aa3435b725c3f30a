/*
 * Table test for ConfigFormat::from_path. It picks a format from the last path component's
 * extension regardless of case, and gives nullopt when that extension is unknown, missing, not
 * valid UTF-8, or when the component is only a dot name.
 */
#include "config/config_format.hpp"

#include <gtest/gtest.h>

namespace velm::config {
namespace {

TEST(ConfigFormat, FromPathReadsTheLastComponentsExtension) {
  using F = ConfigFormat;
  // A trailing slash or "/." still names the component before it. ".json" is a hidden name with no
  // extension, while "..json" has the extension ".json".
  const struct {
    const char* path;
    std::optional<ConfigFormat> format;
  } kCases[] = {
      {"a.toml", F::Toml},
      {"conf/a.yaml", F::Yaml},
      {"a.yml", F::Yaml},
      {"/etc/x/a.json", F::Json},
      {"SETTINGS.YML", F::Yaml},
      {"x.Json", F::Json},
      {"archive.tar.toml", F::Toml},
      {"..json", F::Json},
      {"dir/a.json/", F::Json},
      {"dir/a.json/.", F::Json},
      {".json", std::nullopt},
      {"dir/.yaml", std::nullopt},
      {"a.txt", std::nullopt},
      {"a.json.bak", std::nullopt},
      {"a.", std::nullopt},
      {"noext", std::nullopt},
      {"conf.d/settings", std::nullopt},
      {"dir/..", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"a.\xff", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ConfigFormat::from_path(c.path), c.format);
  }
}

}  // namespace
}  // namespace velm::config
