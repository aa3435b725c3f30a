// A conversation kept within a number of bytes: the bytes of its messages' texts (a task's text
// or parts, replies, tool call names, arguments as compact JSON, results). The oldest whole
// turns go first, a turn being a task with everything up to the next task (tool calls with their
// results, replies); system messages stay.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "react/llm_message.hpp"

namespace velm::agent {

std::size_t content_bytes(const react::Content& content);
std::size_t message_bytes(const react::LlmMessage& message);

// What a trim took out of a conversation, to put it back as it was.
class DroppedTurns {
 public:
  // Drops the oldest whole turns until the messages and `incoming` bytes more fit in
  // `max_bytes`, or no turn is left to drop.
  static DroppedTurns trim(std::vector<react::LlmMessage>& messages, std::size_t max_bytes, std::size_t incoming);

  // The conversation as it was before the trim, from the messages it kept.
  std::vector<react::LlmMessage> restore(std::vector<react::LlmMessage> kept) &&;

 private:
  std::vector<std::pair<std::size_t, react::LlmMessage>> dropped_;  // with their places before the trim
};

}  // namespace velm::agent
