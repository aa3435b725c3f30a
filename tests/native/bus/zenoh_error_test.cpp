/*
 * Checks that each ZenohError factory gives the expected display text and debug text. Display text
 * is plain; the debug form quotes the message and escapes it. One test walks the case table, and
 * SCOPED_TRACE labels any failing row by its name.
 */
#include "bus/zenoh_error.hpp"

#include <gtest/gtest.h>

namespace velm::bus {
namespace {

// One row per error value; display and debug hold the exact texts that display() and debug() must
// return.
struct TextCase {
  const char* name;
  ZenohError error;
  const char* display;
  const char* debug;
};

// The last three rows cover edge cases. An empty message still keeps the space after the colon. In
// the debug form a quote becomes \" and a backslash becomes \\, while newline and tab appear as \n
// and \t.
const TextCase kCases[] = {
    {"session", ZenohError::session("boom"), "Session error: boom", R"(Session("boom"))"},
    {"publisher", ZenohError::publisher("x"), "Publisher error: x", R"(Publisher("x"))"},
    {"subscriber", ZenohError::subscriber("x"), "Subscriber error: x", R"(Subscriber("x"))"},
    {"query", ZenohError::query("x"), "Query error: x", R"(Query("x"))"},
    {"serialization", ZenohError::serialization("x"), "Serialization error: x", R"(Serialization("x"))"},
    {"not_connected", ZenohError::not_connected(), "Not connected", "NotConnected"},
    {"already_connected", ZenohError::already_connected(), "Already connected", "AlreadyConnected"},
    {"already_started", ZenohError::already_started(), "Already started", "AlreadyStarted"},
    {"timeout", ZenohError::timeout(), "Operation timed out", "Timeout"},
    {"empty_message_keeps_trailing_space", ZenohError::session(""), "Session error: ", R"(Session(""))"},
    {"quote_and_backslash", ZenohError::query(R"(say "hi" \o/)"), R"(Query error: say "hi" \o/)",
     R"(Query("say \"hi\" \\o/"))"},
    {"control_characters", ZenohError::session("a\nb\tc"), "Session error: a\nb\tc", R"(Session("a\nb\tc"))"},
};

TEST(ZenohError, DisplayAndDebugTexts) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace velm::bus
