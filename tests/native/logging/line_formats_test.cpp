/*
 * Renders hand-built spdlog records through the short and pretty line formats and compares the
 * exact text. render fixes each record's time at one instant plus 42 ms, and the fixture pins the
 * zone to UTC, so the clock times in the expected strings hold anywhere. The cases cover a missing
 * file or module, which path component is shown, level names and padding, and when a pretty
 * message is printed as indented JSON.
 */
#include "logging/line_formats.hpp"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace velm::log {
namespace {

using spdlog::details::log_msg;

// Seconds since the epoch for the instant shown in every expected line.
constexpr std::time_t kMarch1st140509 = 1740837909;  // 2025-03-01 14:05:09 UTC

// A null file stands for a record with no source location, which renders as unknown:0.
struct Record {
  const char* file = nullptr;
  int line = 0;
  const char* module = "";
  spdlog::level::level_enum level = spdlog::level::info;
  std::string message;
};

struct FormatCase {
  const char* name;
  Record record;
  std::string expected;
};

// The local clock is pinned to UTC so the expected texts hold on any machine.
class LineFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setenv alone does not change the zone used by the C time functions until tzset reads TZ
    // again.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  static std::string render(FormatFn format, const Record& r) {
    const auto time = std::chrono::system_clock::from_time_t(kMarch1st140509) + std::chrono::milliseconds(42);
    // The function-name slot is left null, and none of the expected lines show one.
    const log_msg record(time, spdlog::source_loc{r.file, r.line, nullptr}, r.module, r.level, r.message);
    spdlog::memory_buf_t out;
    format(record, out);
    return fmt::to_string(out);
  }

  static void expect_lines(FormatFn format, std::initializer_list<FormatCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(render(format, c.record), c.expected);
    }
  }
};

TEST_F(LineFormatsTest, ShortFormat) {
  // The short format keeps only the last path component, dropping trailing . steps. A trailing ..
  // step, a bare root, or a name with bytes that aren't UTF-8 leaves the path as given.
  expect_lines(&short_format, {
      {"full record", {"/src/react/engine.cpp", 42, "react::engine", spdlog::level::info, "hello"},
       "[2025-03-01 14:05:09] INFO [react::engine] engine.cpp:42 hello"},
      {"no file or line", {nullptr, 0, "agent::bus", spdlog::level::err, "boom"},
       "[2025-03-01 14:05:09] ERROR [agent::bus] unknown:0 boom"},
      {"no module path", {"a.cpp", 7, "", spdlog::level::warn, "x"}, "[2025-03-01 14:05:09] WARN [] a.cpp:7 x"},
      {"debug", {"a.cpp", 1, "bus", spdlog::level::debug, "d"}, "[2025-03-01 14:05:09] DEBUG [bus] a.cpp:1 d"},
      {"trace", {"a.cpp", 1, "bus", spdlog::level::trace, "t"}, "[2025-03-01 14:05:09] TRACE [bus] a.cpp:1 t"},
      {"trailing dot steps", {"src/x.cpp/./", 3, "velm", spdlog::level::info, "m"},
       "[2025-03-01 14:05:09] INFO [velm] x.cpp:3 m"},
      {"parent step is no name", {"src/..", 3, "velm", spdlog::level::info, "m"},
       "[2025-03-01 14:05:09] INFO [velm] src/..:3 m"},
      {"root is no name", {"/", 3, "velm", spdlog::level::info, "m"}, "[2025-03-01 14:05:09] INFO [velm] /:3 m"},
      {"name not UTF-8", {"/src/\xff.cpp", 3, "velm", spdlog::level::info, "m"},
       "[2025-03-01 14:05:09] INFO [velm] /src/\xff.cpp:3 m"},
      {"JSON stays as text", {"a.cpp", 1, "react", spdlog::level::info, R"({"b":1})"},
       R"([2025-03-01 14:05:09] INFO [react] a.cpp:1 {"b":1})"},
  });
}

TEST_F(LineFormatsTest, PrettyStdoutHeader) {
  // The pretty header shows the time with milliseconds and the full path, and pads the level to
  // five characters, so INFO and WARN get one trailing blank.
  expect_lines(&pretty_stdout, {
      {"full path and padded level", {"/src/react/engine.cpp", 42, "react::engine", spdlog::level::info, "hello"},
       "🕒 14:05:09.042 │ INFO  │ /src/react/engine.cpp:42\nhello\n"},
      {"no file or line", {nullptr, 0, "react", spdlog::level::warn, "w"}, "🕒 14:05:09.042 │ WARN  │ unknown:0\nw\n"},
      {"five-letter level", {"a.cpp", 9, "", spdlog::level::err, "e"}, "🕒 14:05:09.042 │ ERROR │ a.cpp:9\ne\n"},
  });
}

TEST_F(LineFormatsTest, PrettyStdoutBody) {
  struct Case {
    const char* name;
    std::string message;
    std::string body;
  };
  // 200 opening brackets then 200 closing ones: deeper than the pretty printer will nest, so the
  // message must pass through unchanged.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Only a message that is one complete JSON value, once surrounding blanks are trimmed, becomes
  // indented JSON with sorted keys under the marker. Two values, text around JSON, or invalid JSON
  // stay as written.
  const Case cases[] = {
      {"object keys sorted", R"({"b":1,"a":[1,2]})", "📦 JSON:\n{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1\n}"},
      {"surrounding blanks", " \t\r\n{\"k\":\"é\"}\n", "📦 JSON:\n{\n  \"k\": \"é\"\n}"},
      {"bare number", "42", "📦 JSON:\n42"},
      {"bare string", R"("hi")", "📦 JSON:\n\"hi\""},
      {"bare boolean", "true", "📦 JSON:\ntrue"},
      {"empty object", "{}", "📦 JSON:\n{}"},
      {"plain text", "hello world", "hello world"},
      {"empty text", "", ""},
      {"JSON then more", "[1] [2]", "[1] [2]"},
      {"JSON inside text", "result: {\"a\":1}", "result: {\"a\":1}"},
      {"invalid JSON", "{\"a\":}", "{\"a\":}"},
      {"nesting too deep to print", deep, deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Record record{"a.cpp", 1, "react", spdlog::level::info, c.message};
    EXPECT_EQ(render(&pretty_stdout, record), "🕒 14:05:09.042 │ INFO  │ a.cpp:1\n" + c.body + "\n");
  }
}

TEST_F(LineFormatsTest, FormatterEndsEachEntryWithLineFeed) {
  // This constructor stamps the current time, which does not matter here because only the line
  // endings are checked.
  const log_msg record(spdlog::source_loc{"a.cpp", 1, nullptr}, "react", spdlog::level::info, "x");
  spdlog::memory_buf_t file_out;
  // LineFormatter adds a line feed after the format's output. The short line gets one; the pretty
  // body already ends in one, so two follow each other.
  LineFormatter<&short_format>().format(record, file_out);
  EXPECT_TRUE(fmt::to_string(file_out).ends_with("a.cpp:1 x\n"));
  spdlog::memory_buf_t console_out;
  // Formatting through clone() checks that the copy keeps the same format function.
  LineFormatter<&pretty_stdout>().clone()->format(record, console_out);
  EXPECT_TRUE(fmt::to_string(console_out).ends_with("a.cpp:1\nx\n\n"));
}

}  // namespace
}  // namespace velm::log
