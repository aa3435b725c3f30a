// A bounded conversation drops its oldest whole turns, keeps its system messages, and is put
// back exactly as it was from what a trim kept.
#include "agent/bounded_history.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velm::agent {
namespace {

using react::Content;
using react::LlmMessage;

LlmMessage task(std::string text) { return {LlmMessage::User{Content{std::move(text)}}}; }
LlmMessage answer(std::string text) { return {LlmMessage::Assistant{std::move(text)}}; }
LlmMessage call(std::string id) { return {LlmMessage::AssistantToolCall{std::move(id), "t", Json::object()}}; }
LlmMessage result(std::string id, std::string text) { return {LlmMessage::ToolResult{std::move(id), std::move(text)}}; }
LlmMessage system(std::string text) { return {LlmMessage::System{std::move(text)}}; }

// Three turns of 10 bytes each, the second with a tool call (1 + 1 + 2 bytes) and its result.
std::vector<LlmMessage> three_turns() {
  return {system("sys"),  task("aaaaa"),   answer("AAAAA"),
          task("bb"),     call("1"),       result("1", "xx"), answer("B"),
          task("ccccc"),  answer("CCCCC")};
}

TEST(BoundedHistory, MessagesCountTheirTexts) {
  EXPECT_EQ(message_bytes(task("four")), 4u);
  EXPECT_EQ(message_bytes(call("id")), 2u + 1u + 2u);  // the id, the name and "{}"
  EXPECT_EQ(message_bytes(result("id", "done")), 6u);
  const Content parts{std::vector<react::ContentPart>{
      {react::ContentPart::Text{"look"}},
      {react::ContentPart::Binary{react::Binary{"image/png", {react::BinarySource::Kind::Base64, "AAAA"}, "a"}}}}};
  EXPECT_EQ(content_bytes(parts), 4u + 9u + 4u + 1u);
}

TEST(BoundedHistory, TheOldestWholeTurnsGoAndSystemMessagesStay) {
  struct Case {
    std::size_t max_bytes, incoming;
    std::vector<LlmMessage> kept;
  };
  const std::vector<Case> cases = {
      {33, 0, three_turns()},  // fits: nothing goes
      {33, 1, {system("sys"), task("bb"), call("1"), result("1", "xx"), answer("B"), task("ccccc"), answer("CCCCC")}},
      {23, 0, {system("sys"), task("bb"), call("1"), result("1", "xx"), answer("B"), task("ccccc"), answer("CCCCC")}},
      {22, 0, {system("sys"), task("ccccc"), answer("CCCCC")}},  // the tool call goes with its result
      {7, 5, {system("sys")}},                                   // no turn is left to drop
  };
  for (const Case& c : cases) {
    std::vector<LlmMessage> messages = three_turns();
    (void)DroppedTurns::trim(messages, c.max_bytes, c.incoming);
    EXPECT_EQ(messages, c.kept) << c.max_bytes << " bytes, " << c.incoming << " incoming";
  }
}

TEST(BoundedHistory, MessagesBeforeTheFirstTaskAreATurnOfTheirOwn) {
  std::vector<LlmMessage> messages = {answer("orphan"), system("s"), task("t"), answer("a")};
  (void)DroppedTurns::trim(messages, 3, 0);
  EXPECT_EQ(messages, (std::vector<LlmMessage>{system("s"), task("t"), answer("a")}));
}

TEST(BoundedHistory, ATrimIsUndoneFromWhatItKept) {
  std::vector<LlmMessage> messages = three_turns();
  DroppedTurns dropped = DroppedTurns::trim(messages, 13, 0);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(std::move(dropped).restore(std::move(messages)), three_turns());

  std::vector<LlmMessage> untouched = three_turns();
  DroppedTurns none = DroppedTurns::trim(untouched, 100, 0);
  EXPECT_EQ(std::move(none).restore(std::move(untouched)), three_turns());
}

}  // namespace
}  // namespace velm::agent
