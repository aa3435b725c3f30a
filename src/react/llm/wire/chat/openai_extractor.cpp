/*
 * Reads each complete outermost JSON value of a chat stream, first as a chunk and then as a
 * service error object, after making its text well-formed UTF-8.
 */
#include "react/llm/wire/chat/openai_extractor.hpp"

#include <optional>
#include <string>

#include "common/record.hpp"
#include "common/utf8.hpp"
#include "react/llm/providers/service_error.hpp"

namespace velm::react::llm::chat {
namespace {

std::optional<ChatStreamItem> read_payload(std::string_view text) {
  // Storage for a repaired copy: text may point into it afterwards, so it must outlive every read
  // of text below.
  std::string repaired;
  text = utf8::well_formed(text, repaired);
  if (auto chunk = record::read_text<ChatCompletionChunk>(text)) return ChatStreamItem{std::move(*chunk)};
  if (auto message = service_error_message(text)) return ChatStreamItem{LlmError{LlmError::Other{std::move(*message)}}};
  return std::nullopt;
}

}  // namespace

Result<std::vector<ChatStreamItem>, LlmError> OpenAIExtractor::push(std::string_view piece) {
  auto spans = json_.push(piece);
  if (!spans) return err(std::move(spans.error()));
  std::vector<ChatStreamItem> items;
  for (const Span& span : *spans) {
    // Spans at other depths are skipped, so each outermost value is read once and nested values
    // are not read on their own.
    if (span.depth != 1) continue;
    if (auto item = read_payload(json_.text(span))) items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace velm::react::llm::chat
