/*
 * `compact_session` picks a cut with `first_kept`, renders every message before it to one line
 * each, joins the lines and shortens the text with `first_chars`. The summary becomes the new
 * first message, and `context_with_summary` also merges it into the session's context.
 */
#include "agent/session_compaction.hpp"

#include <set>
#include <string>
#include <vector>

#include "common/utf8.hpp"

namespace velm::agent {

namespace {

using react::LlmMessage;

// The first index to keep: the newest kKeptMessages, less any tool results at the front of
// them whose calls are summarised.
std::size_t first_kept(std::span<const LlmMessage> messages) {
  // Reached only with more than kKeptMessages messages, so this does not underflow. With 20
  // messages the cut starts at 8.
  std::size_t cut = messages.size() - kKeptMessages;
  // Repeated because moving the cut past an orphan puts more calls into the summarised part, and
  // their results may lie further on. Each pass moves the cut forward and at most to the size, so
  // the loop ends.
  for (;;) {
    std::set<std::string, std::less<>> summarised_calls;
    for (std::size_t i = 0; i < cut; ++i) {
      if (const auto* call = std::get_if<LlmMessage::AssistantToolCall>(&messages[i].value)) {
        summarised_calls.insert(call->tool_call_id);
      }
    }
    std::size_t orphan = messages.size();
    for (std::size_t i = cut; i < messages.size() && orphan == messages.size(); ++i) {
      const auto* result = std::get_if<LlmMessage::ToolResult>(&messages[i].value);
      if (result && summarised_calls.contains(result->tool_call_id)) orphan = i;
    }
    if (orphan == messages.size()) return cut;
    cut = orphan + 1;
  }
}

// The first `chars` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < chars; ++seen) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // Byte length from the lead byte: one below 0x80, two below 0xE0, three below 0xF0, else four.
    // For "éa" and chars 1, `at` ends at 2.
    at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  // min keeps a lead byte whose length runs past the end from reaching beyond the text.
  return text.substr(0, std::min(at, text.size()));
}

Json context_with_summary(const Json& context, const std::string& summary) {
  // Null becomes a new object; an object gets the key added or overwritten; any other value is
  // kept under "previous_context".
  if (context.is_null()) return Json{{"compacted_summary", summary}};
  if (context.is_object()) {
    Json updated = context;
    updated["compacted_summary"] = summary;
    return updated;
  }
  return Json{{"compacted_summary", summary}, {"previous_context", context}};
}

}  // namespace

bool compact_session(AgentSession& session) {
  const std::span<const LlmMessage> messages = session.messages();
  if (messages.size() <= kKeptMessages) return false;
  const std::size_t cut = first_kept(messages);

  std::string joined;
  const std::vector<std::string> lines = render_for_compaction(messages.first(cut));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  std::string summary = "Prior conversation history has been compacted.";
  if (!joined.empty()) summary += " Summary: " + first_chars(utf8::repair(joined), kSummaryExcerptChars);

  std::vector<LlmMessage> compacted;
  // One slot for the summary plus the kept messages.
  compacted.reserve(messages.size() - cut + 1);
  compacted.push_back(LlmMessage{LlmMessage::System{summary}});
  compacted.insert(compacted.end(), messages.begin() + static_cast<std::ptrdiff_t>(cut), messages.end());
  // `messages` views the session's own list, so everything kept is copied into `compacted` before
  // restore_messages replaces it.
  session.set_context(context_with_summary(session.context(), summary));
  session.restore_messages(std::move(compacted));
  return true;
}

}  // namespace velm::agent
