/*
 * Measures messages by the bytes of their texts and trims a conversation by whole turns. Each
 * dropped message is stored with its index, so restore can splice it back in its old place.
 * Messages appended to the kept list after the trim come out after every restored one, because all
 * recorded places lie inside the old list.
 */
#include "agent/bounded_history.hpp"

#include "react/engine/json_text.hpp"

namespace velm::agent {
namespace {

using react::LlmMessage;

bool is_task(const LlmMessage& message) { return std::holds_alternative<LlmMessage::User>(message.value); }
bool is_system(const LlmMessage& message) { return std::holds_alternative<LlmMessage::System>(message.value); }

// A binary part counts the sizes of its content type, its source text and its optional name.
std::size_t part_bytes(const react::ContentPart& part) {
  if (const auto* text = std::get_if<react::ContentPart::Text>(&part.value)) return text->text.size();
  const react::Binary& binary = std::get<react::ContentPart::Binary>(part.value).binary;
  return binary.content_type.size() + binary.source.text.size() + (binary.name ? binary.name->size() : 0);
}

}  // namespace

std::size_t content_bytes(const react::Content& content) {
  if (const auto* text = std::get_if<std::string>(&content.value)) return text->size();
  std::size_t bytes = 0;
  for (const react::ContentPart& part : std::get<std::vector<react::ContentPart>>(content.value)) bytes += part_bytes(part);
  return bytes;
}

std::size_t message_bytes(const LlmMessage& message) {
  struct Measure {
    std::size_t operator()(const LlmMessage::System& m) const { return m.content.size(); }
    std::size_t operator()(const LlmMessage::User& m) const { return content_bytes(m.content); }
    std::size_t operator()(const LlmMessage::Assistant& m) const { return m.content.size(); }
    std::size_t operator()(const LlmMessage::AssistantToolCall& m) const {
      return m.tool_call_id.size() + m.name.size() + react::compact_json(m.args).size();
    }
    std::size_t operator()(const LlmMessage::ToolResult& m) const { return m.tool_call_id.size() + m.content.size(); }
  };
  return std::visit(Measure{}, message.value);
}

DroppedTurns DroppedTurns::trim(std::vector<LlmMessage>& messages, std::size_t max_bytes, std::size_t incoming) {
  std::vector<std::size_t> sizes;
  sizes.reserve(messages.size());
  // The incoming bytes count toward the total although they are not in the list.
  std::size_t total = incoming;
  for (const LlmMessage& message : messages) total += sizes.emplace_back(message_bytes(message));

  // The turns before `end` go: each runs from its first message up to the next task.
  std::size_t end = 0;
  // Each pass drops one turn: the do-while always takes messages[end], then runs on to the next
  // User message. System bytes stay in the total. Example: S 10, U 50, A 30, U 40, A 20 with
  // incoming 15 and max 100 give a total of 165. The first pass passes over S alone and subtracts
  // nothing. The second subtracts 50 and 30, which leaves 85, so end stops at 3.
  while (total > max_bytes && end < messages.size()) {
    do {
      if (!is_system(messages[end])) total -= sizes[end];
      ++end;
    } while (end < messages.size() && !is_task(messages[end]));
  }

  DroppedTurns dropped;
  // Nothing to drop: the messages stay untouched, and restore returns its input.
  if (end == 0) return dropped;
  std::vector<LlmMessage> kept;
  kept.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // System messages before end are not dropped; they stay in the kept list in their order.
    if (i < end && !is_system(messages[i])) {
      dropped.dropped_.emplace_back(i, std::move(messages[i]));
    } else {
      kept.push_back(std::move(messages[i]));
    }
  }
  messages = std::move(kept);
  return dropped;
}

// Before each dropped message, kept messages fill the result up to that message's old place. In
// the example, kept S, U, A and dropped (1, U) and (2, A) give S, then both dropped messages, then
// the rest of kept.
std::vector<LlmMessage> DroppedTurns::restore(std::vector<LlmMessage> kept) && {
  if (dropped_.empty()) return kept;
  std::vector<LlmMessage> whole;
  whole.reserve(kept.size() + dropped_.size());
  auto next_kept = kept.begin();
  for (auto& [place, message] : dropped_) {
    while (whole.size() < place && next_kept != kept.end()) whole.push_back(std::move(*next_kept++));
    whole.push_back(std::move(message));
  }
  whole.insert(whole.end(), std::make_move_iterator(next_kept), std::make_move_iterator(kept.end()));
  // The dropped messages have been moved out; clearing leaves nothing for a second call.
  dropped_.clear();
  return whole;
}

}  // namespace velm::agent
