// Turns the body of a streamed chat reply into stream tokens: text and reasoning pieces as they
// come, tool calls once complete, usage, and Done after the end marker or a finished reply.
// A reply that breaks off or carries an error object ends with an error item instead.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "react/llm/wire/chat/openai_extractor.hpp"
#include "react/llm/wire/chat/tool_call_accumulator.hpp"
#include "react/llm/providers/reader_task.hpp"

namespace velm::react::llm::providers {

class ChatStreamReader {
 public:
  explicit ChatStreamReader(std::shared_ptr<const std::string> api_key) : api_key_(std::move(api_key)) {}

  TokenBatch take(std::string_view piece);
  TokenBatch body_ended();
  TokenBatch fail(const std::string& transport_error);

 private:
  // The error that ends the reply, if the choice brought one.
  std::optional<LlmError> on_choice(const chat::ChunkChoice& choice, std::vector<StreamItem>& out);
  TokenBatch finish(std::vector<StreamItem> out);
  TokenBatch end_with(std::vector<StreamItem> out, LlmError error) const;

  std::shared_ptr<const std::string> api_key_;
  chat::OpenAIExtractor extractor_;
  chat::StreamToolCallAccumulator tool_calls_;
  // Legacy "function_call" deltas, by choice index: fragments of one call, joined.
  chat::StreamToolCallAccumulator function_calls_;
  bool finish_reason_seen_ = false;
};

}  // namespace velm::react::llm::providers
