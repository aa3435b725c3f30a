/*
 * Tests load_directory_sync and load_source_sync. load_directory_sync lists one directory level,
 * reads the files whose extension names a known format, and merges them deeply in byte order of
 * their names. load_source_sync loads one ConfigSource and updates a ConfigMetadata record. Each
 * test builds its files in a TempDir, and stderr is captured where a test pins what gets written
 * about skipped files.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "config/source_loading.hpp"
#include "error_kind.hpp"
#include "temp_dir.hpp"

namespace velm::config {
namespace {

namespace fs = std::filesystem;
using testing::kind_of;
using testing::TempDir;

// Each file names itself in "last", so the merged value shows which file came last.
TEST(LoadDirectorySync, MergesKnownFormatsInPathOrderAndIgnoresTheRest) {
  TempDir dir;
  dir.write("b.json", R"({"last": "b.json", "b": 1, "shared": {"from_b": true}})");
  dir.write("a.toml", "last = \"a.toml\"\na = 1\n[shared]\nfrom_a = true\n");
  dir.write("c.txt", "last = \"c.txt\"");
  dir.write("sub/z.json", R"({"last": "sub/z.json"})");
  dir.mkdir("d.json");  // a directory with a format's name
  dir.write("B.yaml", "last: B.yaml\nupper: 1\n");  // 'B' sorts before 'a' by byte
  // This name would sort last and set "last" if it were read, so the expected value shows it is
  // skipped.
  dir.write("name\xff.json", R"({"last": "not utf-8"})");

  ::testing::internal::CaptureStderr();
  // c.txt, sub/z.json and the d.json directory are passed over without a message on stderr.
  auto value = load_directory_sync(dir.path().string());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(value) << value.error().display();
  // The order is B.yaml, a.toml, b.json, so b.json's "last" wins. "shared" keeps keys from both
  // a.toml and b.json, which shows that objects merge key by key.
  EXPECT_EQ(*value, Json::parse(R"({"last": "b.json", "a": 1, "b": 1, "upper": 1,
                                    "shared": {"from_a": true, "from_b": true}})"));
}

TEST(LoadDirectorySync, LinksAreFollowedAndDanglingOnesIgnored) {
  TempDir dir;
  const auto outside = dir.write("outside.toml", "linked = true\n");
  const auto conf = dir.mkdir("conf");
  // The link's target lies outside the listed directory and is still read.
  fs::create_symlink(outside, fs::path(conf) / "linked.toml");
  // The target does not exist; the link is dropped without failing the load.
  fs::create_symlink(dir.path() / "nowhere.json", fs::path(conf) / "dangling.json");
  auto value = load_directory_sync(conf);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, Json::parse(R"({"linked": true})"));
}

TEST(LoadDirectorySync, ArraysInDifferentFilesAreReplacedNotJoined) {
  TempDir dir;
  dir.write("1.json", R"({"l": [1]})");
  dir.write("2.yaml", "l: [2]\n");
  auto value = load_directory_sync(dir.path().string());
  ASSERT_TRUE(value);
  // Arrays are replaced within a directory: 2.yaml comes after 1.json, so the result is [2], not
  // [1, 2].
  EXPECT_EQ(*value, Json::parse(R"({"l": [2]})"));
}

TEST(LoadDirectorySync, AnInvalidFileIsSkippedWithOneLineOnStandardError) {
  TempDir dir;
  const auto bad = dir.write("a.json", "{not json");
  dir.write("b.toml", "ok = true\n");
  ::testing::internal::CaptureStderr();
  auto value = load_directory_sync(dir.path().string());
  const auto written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, Json::parse(R"({"ok": true})"));
  EXPECT_TRUE(written.starts_with("Failed to parse config file '" + bad + "': JSON error: ")) << written;
  // Exactly one newline, at the very end.
  EXPECT_EQ(written.find('\n'), written.size() - 1) << written;
}

TEST(LoadDirectorySync, NothingLoadableGivesAnEmptyObject) {
  TempDir dir;
  dir.write("notes.md", "# hi");
  auto value = load_directory_sync(dir.path().string());
  ASSERT_TRUE(value);
  // A directory with nothing loadable is not an error; it yields an empty object, not null.
  EXPECT_EQ(*value, Json::object());
}

TEST(LoadDirectorySync, APathThatCannotBeListedIsAnIoError) {
  TempDir dir;
  // A regular file and a missing path both fail when listed, with an Io error.
  for (const auto& path : {dir.write("plain.json", "{}"), (dir.path() / "gone").string()}) {
    SCOPED_TRACE(path);
    auto value = load_directory_sync(path);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().kind.index(), kind_of<ConfigError::Io>());
    EXPECT_TRUE(value.error().display().starts_with("IO error: ")) << value.error().display();
  }
}

TEST(LoadSourceSync, RecordsNamesOfLoadedSourcesAndTheLastFilesFormat) {
  TempDir dir;
  const auto toml = dir.write("a.toml", "a = 1\n");
  const auto yaml = dir.write("b.yaml", "b: 1\n");
  const auto conf = dir.mkdir("conf");
  auto custom_ok = std::make_shared<const CustomLoad>([]() -> Result<Json, std::string> { return Json{{"c", 1}}; });
  auto custom_bad = std::make_shared<const CustomLoad>([]() -> Result<Json, std::string> { return err(std::string("boom")); });

  // format_after traces one rule. A loaded file sets the format to its own, and inline leaves it.
  // A directory or custom source clears it whether or not it loads, and a failing file leaves it
  // as it was.
  const struct Step {
    ConfigSource source;
    bool loads;
    std::optional<ConfigFormat> format_after;
  } kSteps[] = {
      {{ConfigSource::File{toml}}, true, ConfigFormat::Toml},
      {{ConfigSource::Inline{Json{{"i", 1}}}}, true, ConfigFormat::Toml},
      {{ConfigSource::Directory{conf}}, true, std::nullopt},
      {{ConfigSource::File{yaml}}, true, ConfigFormat::Yaml},
      {{ConfigSource::File{(dir.path() / "gone.json").string()}}, false, ConfigFormat::Yaml},
      {{ConfigSource::Custom{custom_bad}}, false, std::nullopt},
      {{ConfigSource::File{toml}}, true, ConfigFormat::Toml},
      {{ConfigSource::Directory{(dir.path() / "gone").string()}}, false, std::nullopt},
      {{ConfigSource::Custom{custom_ok}}, true, std::nullopt},
  };
  // One record is threaded through every step, so each step shows how load_source_sync changes the
  // state left by the one before.
  ConfigMetadata metadata{.sources = {}, .loaded_at = {}, .format = std::nullopt, .strategy = MergeStrategy::Override};
  std::vector<std::string> expected_names;
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.source.name());
    auto value = load_source_sync(step.source, metadata);
    EXPECT_EQ(value.has_value(), step.loads);
    // Only sources that load are named; failures leave the list unchanged.
    if (step.loads) expected_names.push_back(step.source.name());
    EXPECT_EQ(metadata.format, step.format_after);
    EXPECT_EQ(metadata.sources, expected_names);
  }
  // Custom and inline sources are recorded by those words, files by their path.
  EXPECT_EQ(expected_names.back(), "custom");
  EXPECT_EQ(expected_names[1], "inline");
}

TEST(LoadSourceSync, ACustomSourcesErrorKeepsItsText) {
  ConfigMetadata metadata{.sources = {}, .loaded_at = {}, .format = std::nullopt, .strategy = MergeStrategy::First};
  auto failing = std::make_shared<const CustomLoad>([]() -> Result<Json, std::string> { return err(std::string("no db")); });
  auto value = load_source_sync({ConfigSource::Custom{failing}}, metadata);
  ASSERT_FALSE(value);
  // The custom loader's own text becomes the payload of a Custom error.
  EXPECT_EQ(value.error().display(), "Custom source error: no db");
}

}  // namespace
}  // namespace velm::config
