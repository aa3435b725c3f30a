/*
 * Decodes a whole chat-completions reply body into ChatCompletionResponse and gives StopReason its
 * JSON form. A StopReason is either an unsigned number or a string, read by the kind of the next
 * token and written back as whichever alternative is held.
 */
#include "react/llm/vendor/openaicompatible/chat_completion.hpp"

namespace velm::react::llm::openaicompatible {

Result<ChatCompletionResponse, LlmError> read_chat_reply(std::string_view body) {
  auto reply = record::read_text<ChatCompletionResponse>(body);
  // Any decoding failure becomes one fixed Parse error; the reader's own details are not passed
  // on.
  if (!reply) return err(LlmError{LlmError::Parse{"error decoding response body"}});
  return std::move(*reply);
}

}  // namespace velm::react::llm::openaicompatible

namespace velm::record {

void Codec<react::llm::openaicompatible::StopReason>::read(Reader& r, react::llm::openaicompatible::StopReason& out) {
  // The next token's type picks the variant alternative: a number becomes a u32, a string becomes
  // a string, and anything else is rejected as an invalid type.
  switch (r.peek()) {
    case json_text::Token::Number: Codec<std::uint32_t>::read(r, out.emplace<std::uint32_t>()); return;
    case json_text::Token::String: Codec<std::string>::read(r, out.emplace<std::string>()); return;
    default: r.invalid_type("u32 or a string");
  }
}

void Codec<react::llm::openaicompatible::StopReason>::write(JsonWriter& w,
                                                            const react::llm::openaicompatible::StopReason& v) {
  // The u32 is widened because the writer's number call takes a 64-bit value.
  if (const auto* id = std::get_if<std::uint32_t>(&v))
    w.number(static_cast<std::uint64_t>(*id));
  else
    w.string(std::get<std::string>(v));
}

}  // namespace velm::record
