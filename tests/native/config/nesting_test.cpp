// Configuration files and values nested or expanded without bound fail with their format's
// error instead of exhausting the stack or the memory; links that loop say so.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/file_reading.hpp"
#include "config/loader.hpp"
#include "error_kind.hpp"
#include "scoped_home_and_cwd.hpp"
#include "temp_dir.hpp"

namespace velm::config {
namespace {

using testing::kind_of;
using testing::ScopedHomeAndCwd;
using testing::TempDir;

// Returns `times` copies of piece joined together; reserve sizes the buffer once, so 100,000
// repetitions do not keep reallocating.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Balanced brackets, e.g. json_arrays(2) is "[[]]"; json_arrays(128) loads while json_arrays(129)
// fails, so each bracket pair counts as one level.
std::string json_arrays(std::size_t depth) { return repeated("[", depth) + repeated("]", depth); }
// A dotted key of `parts` parts: the root table and parts - 1 tables around the value.
std::string toml_dotted_key(std::size_t parts) { return "a" + repeated(".a", parts - 1) + " = 1\n"; }
// Gives the same bracket text as json_arrays plus a newline, read as YAML flow sequences.
std::string yaml_flow(std::size_t depth) { return repeated("[", depth) + repeated("]", depth) + "\n"; }

// Nine lists of nine, each made of aliases to the one before: 9^9 strings once expanded.
std::string yaml_alias_bomb() {
  // Level 0 holds nine plain scalars, and each later level holds nine aliases of the anchor before
  // it. Each step multiplies the expanded size by nine while the text gains only one short line.
  std::string text = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  // For example, level 1 becomes "a1: &a1 [*a0, *a0, ...]" with nine entries, and level 8 aliases
  // a7.
  for (int level = 1; level < 9; ++level) {
    const std::string before = "*a" + std::to_string(level - 1);
    text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [" + before;
    for (int i = 1; i < 9; ++i) text += ", " + before;
    text += "]\n";
  }
  return text;
}

// Describes one file to write and load, and what loading it must produce.
struct FileCase {
  const char* name;
  const char* file;
  std::string content;
  std::size_t kind;   // of the error; 0 with an empty `error` means the file loads
  std::string error;  // the display text, or empty
};

// Each file is loaded twice, once directly through load_file_sync and once through a ConfigLoader,
// and both results are checked.
TEST(ConfigNesting, EachFormatBoundsNestingAndExpansion) {
  // kind_of gives the value that the error's kind.index() is compared against further down.
  const auto kJson = kind_of<ConfigError::Json>(), kToml = kind_of<ConfigError::TomlParse>(),
             kYaml = kind_of<ConfigError::YamlParse>();
  const FileCase kCases[] = {
      {"json nested 100,000 deep", "deep.json", json_arrays(100'000), kJson,
       "JSON error: nesting deeper than 128 levels (line 1)"},
      {"json at the limit", "edge.json", json_arrays(128), 0, ""},
      {"json one past it", "over.json", "\n" + json_arrays(129), kJson,
       "JSON error: nesting deeper than 128 levels (line 2)"},
      {"json brackets inside strings", "text.json", R"({"a": ")" + repeated("[{\\\"", 300) + R"("})", 0, ""},
      {"toml dotted key of 100,000 parts", "deep.toml", toml_dotted_key(100'000), kToml,
       "TOML parse error: nesting deeper than 128 levels (line 1)"},
      {"toml dotted key at the limit", "edge.toml", toml_dotted_key(128), 0, ""},
      {"toml dotted key one past it", "over.toml", toml_dotted_key(129), kToml,
       "TOML parse error: nesting deeper than 128 levels (line 1)"},
      {"toml table header past it", "header.toml", "x = 1\n[" + repeated("t.", 128) + "t]\n", kToml,
       "TOML parse error: nesting deeper than 128 levels (line 2)"},
      {"toml header and key adding up past it", "sum.toml", "[" + repeated("t.", 63) + "t]\n" + toml_dotted_key(65),
       kToml, "TOML parse error: nesting deeper than 128 levels (line 2)"},
      {"toml arrays past it", "arrays.toml", "a = " + json_arrays(200) + "\n", kToml,
       "TOML parse error: nesting deeper than 128 levels (line 1)"},
      {"toml inline tables past it", "inline.toml", "a = " + repeated("{b = ", 200) + "1" + repeated("}", 200) + "\n",
       kToml, "TOML parse error: nesting deeper than 128 levels (line 1)"},
      {"toml dots in strings, quoted keys, floats and comments", "dots.toml",
       "\"k." + repeated("k.", 200) + "\" = '" + repeated("a.", 200) + "'\nf = [" + repeated("1.5, ", 300) +
           "2.5] # " + repeated("c.", 200) + "\ns = \"\"\"\n" + repeated("m.", 200) + "\n\"\"\"\n",
       0, ""},
      {"yaml nested 100,000 deep", "deep.yaml", yaml_flow(100'000), kYaml, ""},
      {"yaml at the limit", "edge.yaml", yaml_flow(128), 0, ""},
      {"yaml one past it", "over.yaml", yaml_flow(129), kYaml,
       "YAML parse error: nesting deeper than 128 levels (line 1, column 129)"},
      {"yaml aliases expanding to 9^9 values", "bomb.yaml", yaml_alias_bomb(), kYaml, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir home, work;
    // HOME and the working directory point at fresh folders for each case and are restored when
    // scope ends.
    ScopedHomeAndCwd scope(home.path(), work.path());
    const std::string path = work.write(c.file, c.content);

    // Both loads must finish within five seconds together, so an input that gets expanded or
    // recursed in full fails the test even if it then returns an error.
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    auto value = load_file_sync(path);
    ConfigLoader loader(MergeStrategy::First);
    loader.add_file(path);
    auto loaded = loader.load_sync();
    ::testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A case whose kind is 0 and whose error text is empty must load by both routes.
    if (c.kind == 0 && c.error.empty()) {
      EXPECT_TRUE(value) << value.error().display();
      EXPECT_TRUE(loaded);
      continue;
    }
    ASSERT_FALSE(value);
    // The kind is always checked, but the display text only when the case gives one.
    EXPECT_EQ(value.error().kind.index(), c.kind) << value.error().display();
    if (!c.error.empty()) {
      EXPECT_EQ(value.error().display(), c.error);
    }
    EXPECT_FALSE(loaded) << "the loader skips the file and has nothing else";
  }
}

// The table above pins only the alias bomb's kind, so its message is checked here.
TEST(ConfigNesting, TheAliasBombNamesItsCause) {
  TempDir dir;
  ::testing::internal::CaptureStderr();
  auto value = load_file_sync(dir.write("bomb.yaml", yaml_alias_bomb()));
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(value);
  // Only the prefix is compared, and the text after it is not checked.
  EXPECT_TRUE(value.error().display().starts_with("YAML parse error: aliases expand past ")) << value.error().display();
}

TEST(ConfigNesting, TheMergeRefusesValuesNestedTooDeep) {
  Json deep = 1;
  // Wraps the value in 200 arrays in memory, past 128, so no parser is involved and only the merge
  // can meet the depth limit.
  for (int i = 0; i < 200; ++i) deep = Json::array({std::move(deep)});
  // Each of the three listed strategies must drop the deep inline source and keep the one added
  // before it.
  for (auto strategy : {MergeStrategy::Override, MergeStrategy::DeepMerge, MergeStrategy::Accumulate}) {
    ConfigLoader loader(strategy);
    loader.add_inline(Json{{"kept", true}});
    loader.add_inline(Json{{"deep", deep}});
    auto value = loader.load_sync();
    // The load as a whole still succeeds, because refusing one value does not fail the rest.
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, (Json{{"kept", true}})) << "the deep value is skipped like a failed source";
  }
}

TEST(ConfigNesting, LinkLoopsAreReportedAsSuch) {
  TempDir dir;
  const auto file = (dir.path() / "loop.json").string();
  // A symlink that names itself makes every open of the path loop, so the read fails with the
  // system's ELOOP text, checked word for word.
  std::filesystem::create_symlink(file, file);
  ::testing::internal::CaptureStderr();
  auto value = load_file_sync(file);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().display(), "Load error: Failed to read " + file + ": Too many levels of symbolic links");

  const auto folder = (dir.path() / "conf").string();
  // The same self-link used as a folder makes add_directory fail at once, as an IO error, before
  // any load.
  std::filesystem::create_symlink(folder, folder);
  ConfigLoader loader;
  auto added = loader.add_directory(folder);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().display(), "IO error: " + folder + ": Too many levels of symbolic links");
}

}  // namespace
}  // namespace velm::config
