// Turns streamed chat-completions text into chunks: every complete outermost JSON value is read
// as a chunk; an error object the service sends in the stream becomes an error item; any other
// value that does not read (the "[DONE]" marker among them) is dropped.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "react/error.hpp"
#include "react/llm/json_extractor.hpp"
#include "react/llm/wire/chat/chat_chunk.hpp"

namespace velm::react::llm::chat {

using ChatStreamItem = std::variant<ChatCompletionChunk, LlmError>;

class OpenAIExtractor final : public StreamExtractor<ChatStreamItem> {
 public:
  // Takes the body's bytes as they came: a character split between two pieces is joined here,
  // and a payload holding ill-formed UTF-8 is read with U+FFFD in its place.
  Result<std::vector<ChatStreamItem>, LlmError> push(std::string_view piece) override;

 private:
  JsonExtractor json_;
};

}  // namespace velm::react::llm::chat
