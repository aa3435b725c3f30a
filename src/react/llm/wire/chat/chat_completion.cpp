/*
 * Decodes a whole chat-completions reply body into the records described in the header, and reads
 * and writes the stop reason, which can arrive as a number or as a string. The record types go
 * through their RecordSpec entries, and StopReason goes through the hand-written Codec below.
 */
#include "react/llm/wire/chat/chat_completion.hpp"

namespace velm::react::llm::chat {

Result<ChatCompletionResponse, LlmError> read_chat_reply(std::string_view body) {
  auto reply = record::read_text<ChatCompletionResponse>(body);
  if (!reply) return err(LlmError{LlmError::Parse{"error decoding response body"}});
  return std::move(*reply);
}

}  // namespace velm::react::llm::chat

namespace velm::record {

void Codec<react::llm::chat::StopReason>::read(Reader& r, react::llm::chat::StopReason& out) {
  // The next token's kind picks the variant alternative to fill: a JSON number fills the u32 and a
  // string fills the string. Any other kind is reported as a type error naming both accepted
  // shapes.
  switch (r.peek()) {
    case json_text::Token::Number: Codec<std::uint32_t>::read(r, out.emplace<std::uint32_t>()); return;
    case json_text::Token::String: Codec<std::string>::read(r, out.emplace<std::string>()); return;
    default: r.invalid_type("u32 or a string");
  }
}

void Codec<react::llm::chat::StopReason>::write(JsonWriter& w,
                                                            const react::llm::chat::StopReason& v) {
  // Written back in the shape it was read, with the id widened to the writer's 64-bit number.
  if (const auto* id = std::get_if<std::uint32_t>(&v))
    w.number(static_cast<std::uint64_t>(*id));
  else
    w.string(std::get<std::string>(v));
}

}  // namespace velm::record
