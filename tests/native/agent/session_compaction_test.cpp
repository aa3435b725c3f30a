/*
 * Tests for compact_session. A session of twelve messages is left unchanged. In longer sessions
 * the older messages are replaced by one system message holding a summary, and that summary is
 * also stored in the context. The tests pin where the cut falls, so that tool results stay with
 * their calls, and show that the summary excerpt is limited by characters rather than bytes.
 */
#include "agent/session_compaction.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velm::agent {
namespace {

using react::LlmMessage;

// Builders for the three message kinds the summary renders. A call and its result are paired by
// id.
LlmMessage user(std::string text) { return {LlmMessage::User{react::Content{std::move(text)}}}; }
LlmMessage call(std::string id) { return {LlmMessage::AssistantToolCall{std::move(id), "f", Json::object()}}; }
LlmMessage result(std::string id) { return {LlmMessage::ToolResult{std::move(id), "r"}}; }

std::vector<LlmMessage> users(int count) {
  std::vector<LlmMessage> out;
  for (int i = 0; i < count; ++i) out.push_back(user("m" + std::to_string(i)));
  return out;
}

AgentSession session_of(std::vector<LlmMessage> messages, Json context = Json()) {
  AgentSession session;
  session.restore_messages(std::move(messages));
  session.set_context(std::move(context));
  return session;
}

// Reads the first message as a system message. std::get throws if compaction put anything else
// first.
std::string summary_text(const AgentSession& session) {
  return std::get<LlmMessage::System>(session.messages().front().value).content;
}

TEST(SessionCompaction, TwelveMessagesStayAsTheyAre) {
  AgentSession session = session_of(users(12));
  const SessionState before = session.state();
  EXPECT_FALSE(compact_session(session));
  EXPECT_EQ(session.state(), before);
}

TEST(SessionCompaction, OlderMessagesBecomeOneSystemMessage) {
  std::vector<LlmMessage> messages{user("hello"), call("c0"), result("c0")};
  for (auto& m : users(12)) messages.push_back(std::move(m));
  AgentSession session = session_of(messages, Json{{"a", 1}});
  ASSERT_TRUE(compact_session(session));
  // Summarised messages are joined by newlines after a fixed prefix, and the tool call renders as
  // its name followed by its JSON arguments.
  const std::string summary = "Prior conversation history has been compacted. Summary: hello\nTool call f: {}\nr";
  EXPECT_EQ(summary_text(session), summary);
  // The 15 messages become the summary plus the last 12, and the stored count follows.
  ASSERT_EQ(session.messages().size(), 13u);
  EXPECT_EQ(session.metadata().message_count, 13u);
  // An object context keeps its own keys and gains compacted_summary.
  EXPECT_EQ(session.context(), (Json{{"a", 1}, {"compacted_summary", summary}}));
}

TEST(SessionCompaction, TheCutMovesPastResultsOfSummarisedCalls) {
  // The cut would fall between two calls and their results: every result goes with its call.
  std::vector<LlmMessage> messages{user("u"), call("a"), call("b"), result("a"), result("b")};
  for (auto& m : users(10)) messages.push_back(std::move(m));
  AgentSession session = session_of(messages);
  ASSERT_TRUE(compact_session(session));
  // The first five messages, up to and including result("b"), are summarised. That leaves the
  // summary plus m0 to m9: 11 messages.
  EXPECT_EQ(session.messages().size(), 11u);
  EXPECT_EQ(session.messages()[1], user("m0"));
}

TEST(SessionCompaction, TheExcerptCountsCharacters) {
  std::string long_text;
  for (int i = 0; i < 4001; ++i) long_text += "\xC3\xA9";  // two bytes, one character each
  std::vector<LlmMessage> messages{user(long_text)};
  for (auto& m : users(12)) messages.push_back(std::move(m));
  AgentSession session = session_of(messages, Json("x"));
  ASSERT_TRUE(compact_session(session));
  const std::string prefix = "Prior conversation history has been compacted. Summary: ";
  // The 4001 two-byte characters are cut to 4000, so the excerpt ends at 8000 bytes, on a
  // character boundary.
  EXPECT_EQ(summary_text(session), prefix + long_text.substr(0, 4000 * 2));
  // A context that is not an object is kept under previous_context.
  EXPECT_EQ(session.context()["previous_context"], "x");
}

}  // namespace
}  // namespace velm::agent
