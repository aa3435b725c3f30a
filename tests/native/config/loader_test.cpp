/*
 * Tests ConfigLoader: how each MergeStrategy combines its sources in order, how failing sources
 * are skipped, when a loaded value is kept and returned again, what the metadata records, and how
 * add_directory and discover_locations add sources. It also covers the home-directory helpers
 * behind tilde expansion. ScopedHomeAndCwd swaps HOME and the working directory for the tests that
 * depend on them. Adding a source or calling reset drops the kept value, while reload_sync reads
 * the sources again.
 */
#include "config/loader.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "config/home_directory.hpp"
#include "error_kind.hpp"
#include "scoped_home_and_cwd.hpp"
#include "temp_dir.hpp"

namespace velm::config {
namespace {

namespace fs = std::filesystem;
using testing::kind_of;
using testing::ScopedHomeAndCwd;
using testing::TempDir;

// kA and kB both have y, so the strategies differ on that array: it is replaced or appended.
const Json kA = Json::parse(R"({"x": 1, "y": [1]})");
const Json kB = Json::parse(R"({"y": [2], "z": {"k": 1}})");

TEST(ConfigLoader, StrategiesCombineSourcesInOrder) {
  // For non-object values, Override and DeepMerge let the last source win outright. Accumulate
  // appends arrays, and First returns the first source that loads, even when it is null.
  const struct {
    MergeStrategy strategy;
    std::vector<Json> sources;
    Json expected;
  } kCases[] = {
      {MergeStrategy::Override, {kA, kB}, Json::parse(R"({"x": 1, "y": [2], "z": {"k": 1}})")},
      {MergeStrategy::DeepMerge, {kA, kB}, Json::parse(R"({"x": 1, "y": [2], "z": {"k": 1}})")},
      {MergeStrategy::Accumulate, {kA, kB}, Json::parse(R"({"x": 1, "y": [1, 2], "z": {"k": 1}})")},
      {MergeStrategy::First, {kA, kB}, kA},
      {MergeStrategy::Override, {kA, Json::array({1}), Json(3)}, Json(3)},
      {MergeStrategy::DeepMerge, {kA, Json::array({1}), Json{{"o", 1}}}, Json{{"o", 1}}},
      {MergeStrategy::Accumulate, {Json::array({1}), Json::array({2})}, Json::array({1, 2})},
      {MergeStrategy::First, {Json(nullptr), kB}, Json(nullptr)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.strategy.word()) + " " + c.expected.dump());
    ConfigLoader loader(c.strategy);
    for (const auto& source : c.sources) loader.add_inline(source);
    auto value = loader.load_sync();
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(*value, c.expected);
  }
}

TEST(ConfigLoader, FailingSourcesAreSkippedUnderEveryStrategy) {
  TempDir dir;
  const auto missing = (dir.path() / "gone.json").string();
  const auto bad = dir.write("bad.json", "{");
  // The missing file and the bad JSON are skipped, so only the inline source is recorded.
  for (MergeStrategy strategy : {MergeStrategy::Override, MergeStrategy::DeepMerge, MergeStrategy::First, MergeStrategy::Accumulate}) {
    SCOPED_TRACE(strategy.word());
    ConfigLoader loader(strategy);
    loader.add_file(missing);
    loader.add_file(bad);
    loader.add_inline(kB);
    ::testing::internal::CaptureStderr();
    auto value = loader.load_sync();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(*value, kB);
    EXPECT_EQ(loader.metadata()->sources, std::vector<std::string>{"inline"});
  }
}

TEST(ConfigLoader, FirstDoesNotReadSourcesAfterTheOneThatLoads) {
  TempDir dir;
  const auto later = dir.write("later.json", "{");  // would print a parse error if read
  ConfigLoader loader(MergeStrategy::First);
  loader.add_file((dir.path() / "gone.toml").string());
  loader.add_inline(kA);
  loader.add_file(later);
  ::testing::internal::CaptureStderr();
  auto value = loader.load_sync();
  // Empty stderr shows later.json was never parsed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, kA);
}

TEST(ConfigLoader, NoSourcesGiveAnEmptyObjectThatIsKept) {
  ConfigLoader loader;
  // Override is the default strategy.
  EXPECT_EQ(loader.strategy(), MergeStrategy::Override);
  auto value = loader.load_sync();
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, Json::object());
  // Even an empty result is kept, and metadata is created for it.
  EXPECT_EQ(loader.cached(), Json::object());
  ASSERT_TRUE(loader.metadata());
  EXPECT_TRUE(loader.metadata()->sources.empty());
}

TEST(ConfigLoader, WhenEverySourceFailsTheLoadFailsAndChangesNothing) {
  TempDir dir;
  const auto file = dir.write("a.json", R"({"a": 1})");
  ConfigLoader loader;
  loader.add_file(file);
  ASSERT_TRUE(loader.load_sync());
  // Saved to show that a failed load leaves the earlier metadata untouched.
  const auto first_record = loader.metadata()->loaded_at;

  fs::remove(file);
  // Adding a source drops the kept value; now both sources fail.
  loader.add_file((dir.path() / "gone.yaml").string());
  auto value = loader.load_sync();
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().display(), "Load error: 所有配置源均加载失败");
  // No value is kept after the failure, while the metadata from the first load survives.
  EXPECT_FALSE(loader.cached());
  ASSERT_TRUE(loader.metadata());
  EXPECT_EQ(loader.metadata()->loaded_at, first_record);
  // Failing sources are not removed.
  EXPECT_EQ(loader.sources().size(), 2u);
}

TEST(ConfigLoader, KeptValueIsReturnedUntilSourcesChangeOrReset) {
  TempDir dir;
  const auto file = dir.write("a.json", R"({"v": 1})");
  const auto rewrite = [&](int v) { dir.write("a.json", R"({"v": )" + std::to_string(v) + "}"); };
  ConfigLoader loader;
  loader.add_file(file);
  ASSERT_EQ(*loader.load_sync(), (Json{{"v", 1}}));

  rewrite(2);
  EXPECT_EQ(*loader.load_sync(), (Json{{"v", 1}})) << "kept value, file not read";
  // reload_sync reads the file again, whatever value is kept.
  EXPECT_EQ(*loader.reload_sync(), (Json{{"v", 2}}));

  rewrite(3);
  // reset drops the kept value and the metadata but keeps the sources.
  loader.reset();
  EXPECT_FALSE(loader.cached());
  EXPECT_FALSE(loader.metadata());
  EXPECT_EQ(loader.sources().size(), 1u);
  EXPECT_EQ(*loader.load_sync(), (Json{{"v", 3}}));

  rewrite(4);
  // Adding a source drops the kept value, so the next load reads the rewritten file as well.
  loader.add_inline(Json{{"w", 1}});
  EXPECT_EQ(*loader.load_sync(), (Json{{"v", 4}, {"w", 1}}));
}

TEST(ConfigLoader, MetadataRecordsTheLoad) {
  TempDir dir;
  const auto toml = dir.write("a.toml", "a = 1\n");
  ConfigLoader loader(MergeStrategy::Accumulate);
  loader.add_file(toml);
  loader.add_file((dir.path() / "gone.json").string());
  loader.add_inline(kA);
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(loader.load_sync());
  const auto& metadata = *loader.metadata();
  // Only loaded sources are named, so gone.json is absent. format stays Toml because the inline
  // source after the file leaves it.
  EXPECT_EQ(metadata.sources, (std::vector<std::string>{toml, "inline"}));
  EXPECT_EQ(metadata.format, ConfigFormat::Toml);
  EXPECT_EQ(metadata.strategy, MergeStrategy::Accumulate);
  EXPECT_GE(metadata.loaded_at, before);
  EXPECT_LE(metadata.loaded_at, std::chrono::system_clock::now());
}

TEST(ConfigLoader, DirectoriesMergeDeeplyWhateverTheStrategy) {
  TempDir dir;
  const auto conf = dir.mkdir("conf");
  dir.write("conf/a.json", R"({"l": [1]})");
  dir.write("conf/b.json", R"({"l": [2]})");
  ConfigLoader loader(MergeStrategy::Accumulate);
  ASSERT_TRUE(loader.add_directory(conf));
  loader.add_inline(Json{{"l", {3}}});
  // Inside the directory, b.json's [2] replaces a.json's [1]. Across sources, Accumulate then
  // appends the inline [3].
  EXPECT_EQ(*loader.load_sync(), (Json{{"l", {2, 3}}}));
}

TEST(ConfigLoader, AddDirectoryNeedsSomethingAtThePath) {
  TempDir dir;
  ConfigLoader loader;
  ASSERT_TRUE(loader.load_sync());
  const auto missing = (dir.path() / "nothing").string();
  // A missing path is refused at once with NotFound, and nothing is added.
  auto added = loader.add_directory(missing);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().display(), "Config file not found: " + missing);
  EXPECT_TRUE(loader.sources().empty());
  EXPECT_TRUE(loader.cached()) << "a refused directory leaves the kept value";

  // A file is accepted; it fails only when listed at load time.
  ASSERT_TRUE(loader.add_directory(dir.write("plain.json", "{}")));
  // An accepted add drops the kept value.
  EXPECT_FALSE(loader.cached());
  auto value = loader.load_sync();
  ASSERT_FALSE(value);
  // Listing a regular file fails. Since it is the only source, the whole load fails with Load.
  EXPECT_EQ(value.error().kind.index(), kind_of<ConfigError::Load>());
}

TEST(ConfigLoader, DiscoveryAppendsTheStandardDirectoriesThatExist) {
  TempDir home;
  TempDir work;
  // Only candidates that are directories are taken; .config/kesh/conf is a file and is skipped.
  home.mkdir(".kesh/conf");
  home.write(".config/kesh/conf", "not a directory");
  work.mkdir("kesh/conf");
  ScopedHomeAndCwd scope(home.path(), work.path());

  std::vector<std::string> expected;
  // /etc/kesh/conf depends on the machine, so it is expected only when it is present.
  if (fs::is_directory("/etc/kesh/conf")) expected.push_back("/etc/kesh/conf");
  expected.push_back((home.path() / ".kesh/conf").string());
  // The working-directory entry is recorded as a relative path.
  expected.push_back("./kesh/conf");

  ConfigLoader loader;
  ASSERT_TRUE(loader.load_sync());
  loader.discover_locations();
  EXPECT_FALSE(loader.cached());
  std::vector<std::string> names;
  for (const auto& source : loader.sources()) {
    ASSERT_TRUE(std::holds_alternative<ConfigSource::Directory>(source.kind));
    names.push_back(source.name());
  }
  EXPECT_EQ(names, expected);

  loader.discover_locations();
  // discover_locations does not check for entries it already added.
  EXPECT_EQ(loader.sources().size(), 2 * expected.size()) << "discovery twice lists each directory twice";
}

TEST(HomeDirectory, TildeExpansion) {
  TempDir home;
  TempDir work;
  ScopedHomeAndCwd scope(home.path(), work.path());
  const auto h = home.path().string();
  // Only a leading ~ standing alone or followed by / is expanded. ~user forms and a ~ anywhere
  // else are left as written.
  const struct {
    const char* path;
    std::string expected;
  } kCases[] = {
      {"~", h},
      {"~/", h + "/"},
      {"~/.kesh/conf", h + "/.kesh/conf"},
      {"~other/conf", "~other/conf"},
      {"conf/~", "conf/~"},
      {"/etc/kesh/conf", "/etc/kesh/conf"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(expand_tilde(c.path), c.expected);
  }
}

TEST(HomeDirectory, FallsBackToThePasswordDatabaseAndLeavesNonUtf8HomesAlone) {
  TempDir work;
  ScopedHomeAndCwd scope(work.path(), work.path());
  // With HOME unset, home_directory may still return nothing, so the expansion check below is
  // conditional.
  unsetenv("HOME");
  const auto from_passwd = home_directory();
  setenv("HOME", "", 1);
  EXPECT_EQ(home_directory(), from_passwd) << "an empty HOME counts as unset";
  if (from_passwd) {
    EXPECT_EQ(expand_tilde("~/x"), *from_passwd + "/x");
  }

  // A HOME that is not valid UTF-8 is not used, and the path keeps its tilde rather than falling
  // back to the password database.
  setenv("HOME", "/home/\xff", 1);
  EXPECT_EQ(expand_tilde("~/x"), "~/x");
}

}  // namespace
}  // namespace velm::config
