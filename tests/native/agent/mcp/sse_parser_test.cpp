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

// Feeds the body whole and byte by byte; both must give the same events.
std::vector<std::string> parse(const std::string& body, bool bytewise) {
  SseParser parser;
  std::vector<std::string> out;
  auto take = [&](std::vector<std::string> events) { out.insert(out.end(), events.begin(), events.end()); };
  if (bytewise) {
    for (char c : body) take(parser.push(std::string(1, c)));
  } else {
    take(parser.push(body));
  }
  take(parser.finish());
  return out;
}

TEST(SseParser, ReadsEventsAsTheStandardSays) {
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

}  // namespace
}  // namespace velm::agent::mcp
