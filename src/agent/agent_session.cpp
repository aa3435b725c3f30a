/*
 * Keeps the agent's message history with timestamps and a count. Each change that takes effect
 * goes through touch, which stamps updated_at in whole Unix seconds and sets message_count to the
 * current length, so the count matches the list. render_for_compaction turns messages into one
 * plain text line each.
 */
#include "agent/agent_session.hpp"

#include <chrono>

#include "react/engine/json_text.hpp"

namespace velm::agent {

namespace {

// Whole seconds since the Unix epoch; a clock set before it reads 0.
std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string user_text(const react::Content& content) {
  if (const auto* text = std::get_if<std::string>(&content.value)) return *text;
  std::string joined;
  bool first = true;
  // Content that is not a plain string is a list of parts; only text parts count, joined by single
  // spaces, e.g. "hi", an image, "there" give "hi there", and a list without text gives an empty
  // line.
  for (const auto& part : std::get<std::vector<react::ContentPart>>(content.value)) {
    const auto* text = std::get_if<react::ContentPart::Text>(&part.value);
    if (!text) continue;
    if (!first) joined += ' ';
    joined += text->text;
    first = false;
  }
  return joined;
}

}  // namespace

AgentSession::AgentSession() {
  state_.metadata.created_at = now_seconds();
  // Two separate clock reads, so created_at and updated_at can differ by a second when the clock
  // ticks between them.
  state_.metadata.updated_at = now_seconds();
}

void AgentSession::touch() {
  state_.metadata.updated_at = now_seconds();
  state_.metadata.message_count = state_.messages.size();
}

void AgentSession::push(react::LlmMessage message) {
  state_.messages.push_back(std::move(message));
  touch();
}

void AgentSession::replace(std::size_t index, react::LlmMessage message) {
  // An index past the end is ignored and leaves updated_at unchanged.
  if (index >= state_.messages.size()) return;
  state_.messages[index] = std::move(message);
  touch();
}

std::vector<react::LlmMessage> AgentSession::take_messages() {
  std::vector<react::LlmMessage> taken = std::move(state_.messages);
  // Clearing makes the moved-from vector's state definite, so the session is empty and
  // message_count becomes 0.
  state_.messages.clear();
  touch();
  return taken;
}

void AgentSession::restore_messages(std::vector<react::LlmMessage> messages) {
  state_.messages = std::move(messages);
  touch();
}

std::vector<std::string> render_for_compaction(std::span<const react::LlmMessage> messages) {
  using react::LlmMessage;
  std::vector<std::string> lines;
  lines.reserve(messages.size());
  for (const LlmMessage& message : messages) {
    lines.push_back(std::visit(
        [](const auto& m) -> std::string {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, LlmMessage::User>) {
            return user_text(m.content);
          } else if constexpr (std::is_same_v<M, LlmMessage::AssistantToolCall>) {
            return "Tool call " + m.name + ": " + react::compact_json(m.args);
          } else {
            // Every other message kind renders its content field as it is.
            return m.content;
          }
        },
        message.value));
  }
  return lines;
}

}  // namespace velm::agent
