/*
 * Tests load_file_sync, which reads one JSON, TOML or YAML file, chosen by its extension, into a
 * Json value. It also covers the errors and stderr lines it gives for missing, unsupported,
 * malformed or unreadable files. Each case writes into a fresh TempDir. Failure cases capture
 * stderr to pin both the ConfigError kind and the single line written for files that exist but
 * cannot be parsed or read.
 */
#include "config/file_reading.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "error_kind.hpp"
#include "temp_dir.hpp"

namespace velm::config {
namespace {

using testing::kind_of;
using testing::TempDir;

TEST(LoadFileSync, ReadsEachFormatIntoJson) {
  // Expected texts are parsed and compared as values, so key order and whitespace in the files
  // don't matter, and JSON may end in trailing whitespace.
  const struct {
    const char* name;
    const char* file;
    const char* content;
    const char* expected;
  } kCases[] = {
      {"json", "a.json", R"({"b": [1, -2, 2.5, true, null], "a": "x"})" " \t\r\n",
       R"({"a": "x", "b": [1, -2, 2.5, true, null]})"},
      {"toml tables and arrays", "a.toml", "top = 1\n[llm]\nmodel = \"m\"\nlist = [1, 2]\n[[srv]]\nn = \"a\"\n[[srv]]\nn = \"b\"\n",
       R"({"top": 1, "llm": {"list": [1, 2], "model": "m"}, "srv": [{"n": "a"}, {"n": "b"}]})"},
      {"toml scalars", "a.toml", "neg = -3\nf = 1.5\nt = true\ns = 'lit'\n",
       R"({"neg": -3, "f": 1.5, "t": true, "s": "lit"})"},
      {"toml dates as text", "a.toml", "odt = 1979-05-27T07:32:00Z\nld = 1979-05-27\nlt = 07:32:00\n",
       R"({"odt": "1979-05-27T07:32:00Z", "ld": "1979-05-27", "lt": "07:32:00"})"},
      {"yaml plain scalars", "a.yaml",
       "i: 42\nn: -7\nh: 0x1F\no: 0o17\nf: 2.5\ne: 1e3\nt: true\nF: False\nz: ~\nnul: null\nempty:\nw: yes\ns: hello\n",
       R"({"i": 42, "n": -7, "h": 31, "o": 15, "f": 2.5, "e": 1000.0, "t": true, "F": false, "z": null,
           "nul": null, "empty": null, "w": "yes", "s": "hello"})"},
      {"yaml quoted and tagged scalars stay text", "a.yml", "a: '42'\nb: \"true\"\nc: !!str 7\nd: 'null'\n",
       R"({"a": "42", "b": "true", "c": "7", "d": "null"})"},
      {"yaml nesting and aliases", "a.yml", "base: &b {k: [1, 2]}\ncopy: *b\nlist:\n  - x: 1\n  - 2\n",
       R"({"base": {"k": [1, 2]}, "copy": {"k": [1, 2]}, "list": [{"x": 1}, 2]})"},
      {"yaml explicit empty document", "a.yaml", "---\n", "null"},
      {"yaml scalar document", "a.yaml", "just text\n", R"("just text")"},
      {"extension without case", "SETTINGS.YML", "a: 1\n", R"({"a": 1})"},
  };
  // TOML date and time values come back as their text. For YAML, plain 0x1F and 0o17 give 31 and
  // 15, 1e3 gives a float, and ~, null or nothing give null, while yes stays text. Quoted or !!str
  // scalars stay text, and aliases are copied in full.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto value = load_file_sync(dir.write(c.file, c.content));
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(*value, Json::parse(c.expected));
  }
}

TEST(LoadFileSync, IntegersKeepTheSignOfTheirValue) {
  TempDir dir;
  for (const char* file : {"n.toml", "n.yaml", "n.json"}) {
    SCOPED_TRACE(file);
    const bool toml = std::string_view(file).ends_with("toml");
    auto value = load_file_sync(dir.write(file, toml ? "p = 5\nn = -5\nbig = 9223372036854775807\n"
                                                     : R"({"p": 5, "n": -5, "big": 9223372036854775807})"));
    ASSERT_TRUE(value) << value.error().display();
    // Non-negative integers are stored unsigned and negative ones signed, whatever format they
    // came from.
    EXPECT_TRUE((*value)["p"].is_number_unsigned());
    EXPECT_TRUE((*value)["n"].is_number_integer() && !(*value)["n"].is_number_unsigned());
    // 9223372036854775807, the largest int64, reads back exactly from each format.
    EXPECT_EQ((*value)["big"].get<std::uint64_t>(), 9223372036854775807ULL);
  }
}

TEST(LoadFileSync, YamlIntegersPastSixtyFourBitsBecomeFloats) {
  TempDir dir;
  // 18446744073709551615 (2^64 − 1) still fits in uint64. One more overflows and becomes a float
  // instead of failing.
  auto value = load_file_sync(dir.write("a.yaml", "u: 18446744073709551615\nbig: 18446744073709551616\n"));
  ASSERT_TRUE(value) << value.error().display();
  EXPECT_EQ((*value)["u"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE((*value)["big"].is_number_float());
}

struct FailureCase {
  const char* name;
  const char* file;
  const char* content;  // nullptr: nothing is written
  std::size_t kind;     // index of the ConfigError alternative
  const char* stderr_start;  // "" when nothing may be written; the file's path follows "{path}"
};

// Replaces only the first {path}; 6 is the length of that marker.
std::string with_path(std::string text, const std::string& path) {
  if (auto at = text.find("{path}"); at != std::string::npos) text.replace(at, 6, path);
  return text;
}

TEST(LoadFileSync, FailuresNameTheirCauseAndReportUnreadableFiles) {
  // Kinds are variant indices, so the table follows ConfigError's alternative order without
  // hard-coded numbers.
  const auto kYaml = kind_of<ConfigError::YamlParse>(), kJson = kind_of<ConfigError::Json>(),
             kToml = kind_of<ConfigError::TomlParse>(), kNotFound = kind_of<ConfigError::NotFound>(),
             kUnsupported = kind_of<ConfigError::UnsupportedFormat>(), kLoad = kind_of<ConfigError::Load>();
  // Missing files and unknown extensions fail silently, and parse failures write one line naming
  // the file. Invalid UTF-8 is a Load error with its own message. Empty JSON, and YAML that is
  // empty, comment-only or holds two documents, fail rather than giving null.
  const FailureCase kCases[] = {
      {"missing file", "gone.json", nullptr, kNotFound, ""},
      {"missing file of unknown format", "gone.txt", nullptr, kNotFound, ""},
      {"unknown extension", "notes.txt", "a=1", kUnsupported, ""},
      {"name that is only an extension", ".json", "{}", kUnsupported, ""},
      {"invalid json", "bad.json", "{\"a\": }", kJson, "Failed to parse config file '{path}': JSON error: "},
      {"json with trailing text", "bad.json", "{} x", kJson, "Failed to parse config file '{path}': JSON error: "},
      {"empty json", "bad.json", "", kJson, "Failed to parse config file '{path}': JSON error: "},
      {"invalid toml", "bad.toml", "a = = 1", kToml, "Failed to parse config file '{path}': TOML parse error: "},
      {"duplicate toml key", "bad.toml", "a = 1\na = 2\n", kToml, "Failed to parse config file '{path}': TOML parse error: "},
      {"invalid yaml", "bad.yaml", "a: [1,\n", kYaml, "Failed to parse config file '{path}': YAML parse error: "},
      {"empty yaml", "bad.yaml", "", kYaml, "Failed to parse config file '{path}': YAML parse error: "},
      {"comment-only yaml", "bad.yaml", "# nothing\n", kYaml, "Failed to parse config file '{path}': YAML parse error: "},
      {"two yaml documents", "bad.yaml", "a: 1\n---\nb: 2\n", kYaml,
       "Failed to parse config file '{path}': YAML parse error: "},
      {"self-referencing yaml alias", "bad.yaml", "&a [*a]\n", kYaml,
       "Failed to parse config file '{path}': YAML parse error: "},
      {"sequence as yaml key", "bad.yaml", "? [1]\n: x\n", kYaml, "Failed to parse config file '{path}': YAML parse error: "},
      // yaml-cpp's LoadAll finds endless empty documents in these.
      {"a comma at the top of yaml", "bad.yaml", ",", kYaml,
       "Failed to parse config file '{path}': YAML parse error: the text does not read as YAML documents"},
      {"a comma before a value in yaml", "bad.yaml", ", a", kYaml,
       "Failed to parse config file '{path}': YAML parse error: the text does not read as YAML documents"},
      {"text that is not utf-8", "bad.json", "{\"a\": \"\xff\"}", kLoad,
       "Failed to read config file '{path}': stream did not contain valid UTF-8\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // For rows with no content, only the path is built and no file is created.
    const auto path = c.content ? dir.write(c.file, c.content) : (dir.path() / c.file).string();
    ::testing::internal::CaptureStderr();
    auto value = load_file_sync(path);
    const auto written = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().kind.index(), c.kind) << value.error().display();
    const auto expected_start = with_path(c.stderr_start, path);
    // An empty expectation means stderr must stay empty, not that it goes unchecked.
    if (expected_start.empty()) {
      EXPECT_EQ(written, "");
    } else {
      EXPECT_TRUE(written.starts_with(expected_start)) << written;
      // Exactly one line: the only newline is the last character.
      EXPECT_EQ(written.find('\n'), written.size() - 1) << "one line: " << written;
    }
  }
}

TEST(LoadFileSync, PathErrorsCarryThePath) {
  TempDir dir;
  const auto missing = (dir.path() / "gone.toml").string();
  // The path appears in the message exactly as it was passed.
  EXPECT_EQ(load_file_sync(missing).error().display(), "Config file not found: " + missing);
  const auto text = dir.write("notes.ini", "a=1");
  EXPECT_EQ(load_file_sync(text).error().display(), "Unsupported file format: " + text);
}

TEST(LoadFileSync, AnUnreadableFileIsALoadErrorWithTheSystemsText) {
  TempDir dir;
  // A directory named like a JSON file passes the extension check and fails only when read.
  const auto path = dir.mkdir("looks_like.json");
  ::testing::internal::CaptureStderr();
  auto value = load_file_sync(path);
  const auto written = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(value);
  // The error and the stderr line both carry the system's text for the failed read.
  EXPECT_EQ(value.error().display(), "Load error: Failed to read " + path + ": Is a directory");
  EXPECT_EQ(written, "Failed to read config file '" + path + "': Is a directory\n");
}

TEST(LoadFileSync, OnlyARegularFileIsRead) {
  TempDir dir;
  const auto zero = (dir.path() / "zero.json").string();
  // Both paths have a known extension but are not regular files. Reading /dev/zero never ends, and
  // opening a FIFO with no writer blocks, so they must be refused before any read.
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto fifo = (dir.path() / "fifo.toml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {zero, fifo}) {
    SCOPED_TRACE(path);
    ::testing::internal::CaptureStderr();
    // stderr is captured only to keep it out of the test output; its text is not checked here.
    auto value = load_file_sync(path);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().display(), "Load error: Failed to read " + path + ": not a regular file");
  }
}

}  // namespace
}  // namespace velm::config
