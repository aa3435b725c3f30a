/*
 * Checks SseParser, which turns a server-sent-events body, fed in any pieces, into the data of
 * each event it completes. A byte bound applies to each line and to each event. Each body goes in
 * both whole and one byte at a time, then finish() flushes any event left open. Both feeds must
 * give the same events, so where the pieces break cannot change the result.
 */
#include "agent/mcp/sse_parser.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velm::agent::mcp {
namespace {

struct SseCase {
  const char* name;
  std::string body;
  std::vector<std::string> events;
};

// 1 << 20 is 1048576 bytes, far above every test body.
constexpr std::size_t kLimit = 1 << 20;

// Feeds the body whole and byte by byte; both must give the same events. A failure reads as
// its text in place of the events.
std::vector<std::string> parse(const std::string& body, bool bytewise, std::size_t limit = kLimit) {
  SseParser parser(limit);
  std::vector<std::string> out;
  bool failed = false;
  // Appends each push's events. On the first failure it replaces everything with that error's text
  // and ignores every later result.
  auto take = [&](SseParser::Events events) {
    if (failed) return;
    if (!events) {
      out = {events.error().display()};
      failed = true;
      return;
    }
    out.insert(out.end(), events->begin(), events->end());
  };
  if (bytewise) {
    for (char c : body) take(parser.push(std::string(1, c)));
  } else {
    take(parser.push(body));
  }
  // finish runs after the last piece, so an event with no closing blank line still comes out.
  take(parser.finish());
  return out;
}

TEST(SseParser, ReadsEventsAsTheStandardSays) {
  // LF, CRLF and a lone CR each end a line. One space after the colon is dropped. Data lines are
  // joined with a newline. Comments and other fields are ignored. An event with empty or no data
  // yields nothing. A bare "data" line counts as empty data, which is why the last-but-one case
  // gives "\nx".
  const SseCase kCases[] = {
      {"one event", "event: message\ndata: {\"id\":1}\n\n", {"{\"id\":1}"}},
      {"crlf", "event: message\r\ndata: {\"id\":1}\r\n\r\n", {"{\"id\":1}"}},
      {"cr only", "data: a\rdata: b\r\r", {"a\nb"}},
      {"no space after colon", "data:{\"id\":1}\n\n", {"{\"id\":1}"}},
      {"multi-line data joined", "data: a\ndata: b\n\n", {"a\nb"}},
      {"two events", "data: n\n\ndata: r\n\n", {"n", "r"}},
      {"comment and other fields", ": ping\nid: 4\nretry: 10\nevent: x\ndata: v\n\n", {"v"}},
      {"event without data", "event: x\n\ndata: v\n\n", {"v"}},
      {"empty data skipped", "data:\n\ndata: v\n\n", {"v"}},
      {"open at the end", "data: last", {"last"}},
      {"only one leading space removed", "data:  two\n\n", {" two"}},
      {"field without colon", "data\ndata: x\n\n", {"\nx"}},
      {"nothing", "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.body, false), c.events);
    EXPECT_EQ(parse(c.body, true), c.events);
  }
}

TEST(SseParser, AnEventOrALinePastTheBoundFails) {
  // With a bound of 16, "data: " plus 10 bytes is exactly 16 and passes, while 11 bytes make 17
  // and fail. Comment lines count too. Two 14-byte data lines fit one by one, but together
  // overflow their event. The same lines in separate events pass.
  const SseCase kCases[] = {
      {"data at the bound", "data: " + std::string(10, 'a') + "\n\n", {std::string(10, 'a')}},
      {"a line past the bound", "data: " + std::string(11, 'a') + "\n\n", {"an event passed 16 bytes"}},
      {"an open line past the bound", "data: " + std::string(11, 'a'), {"an event passed 16 bytes"}},
      {"a comment past the bound", ": " + std::string(15, 'c') + "\ndata: v\n\n", {"an event passed 16 bytes"}},
      {"data lines joined past the bound", "data: 12345678\ndata: 12345678\n\n", {"an event passed 16 bytes"}},
      {"events each within the bound", "data: 12345678\n\ndata: 12345678\n\n", {"12345678", "12345678"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.body, false, 16), c.events);
    EXPECT_EQ(parse(c.body, true, 16), c.events);
  }
}

TEST(SseParser, StaysFailedAndHoldsNothingOnceFailed) {
  // Each pushed line is 16 bytes before its line end, so the first push is at the bound and
  // succeeds. The second adds to the same event and passes the bound.
  SseParser parser(16);
  // Endless data lines of one event: the second passes the bound, and every later piece fails.
  for (int i = 0; i < 1000; ++i) {
    auto events = parser.push("data: 0123456789\n");
    if (i == 0) {
      EXPECT_TRUE(events);
    } else {
      ASSERT_FALSE(events);
    }
  }
  // Once failed, even input that would form a good event fails, and so does finish.
  EXPECT_FALSE(parser.push("\n\ndata: ok\n\n"));
  EXPECT_FALSE(parser.finish());
}

}  // namespace
}  // namespace velm::agent::mcp
