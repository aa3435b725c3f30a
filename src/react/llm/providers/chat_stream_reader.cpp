/*
 * Turns streamed chat-completion text into stream items. Each piece goes through the extractor,
 * which yields parsed chunks or errors, and each chunk's choices give reasoning, text, tool-call
 * and usage tokens. Tool calls assemble across chunks in two accumulators, one keyed by call index
 * and one for the legacy function_call form keyed by choice index. They are released on their
 * finish reason or at the end. Each batch carries a flag saying whether the stream is over, which
 * an error or the done marker sets.
 */
#include "react/llm/providers/chat_stream_reader.hpp"

#include <fmt/format.h>

#include "react/llm/wire/chat/done_signal.hpp"
#include "react/llm/providers/service_call.hpp"

namespace velm::react::llm::providers {

using chat::ChatCompletionChunk;
using chat::ChatStreamItem;
using chat::ChunkChoice;
using chat::FinishedToolCall;

namespace {

// Tool-call tokens follow the order of the calls given.
void add_calls(std::vector<FinishedToolCall> calls, std::vector<StreamItem>& out) {
  for (FinishedToolCall& call : calls)
    out.push_back(StreamToken{StreamToken::ToolCall{std::move(call.name), std::move(call.id), std::move(call.arguments)}});
}

}  // namespace

// An Other error's message passes through without_key with the client's key before being appended,
// and the batch is marked final.
TokenBatch ChatStreamReader::end_with(std::vector<StreamItem> out, LlmError error) const {
  if (auto* other = std::get_if<LlmError::Other>(&error.value)) other->message = without_key(other->message, *api_key_);
  out.push_back(err(std::move(error)));
  return {std::move(out), true};
}

// Calls still assembling in either accumulator are released before Done, so calls whose finish
// reason never came are still reported.
TokenBatch ChatStreamReader::finish(std::vector<StreamItem> out) {
  add_calls(tool_calls_.drain(), out);
  add_calls(function_calls_.drain(), out);
  out.push_back(StreamToken{StreamToken::Done{}});
  return {std::move(out), true};
}

std::optional<LlmError> ChatStreamReader::on_choice(const ChunkChoice& choice, std::vector<StreamItem>& out) {
  const auto& delta = choice.delta;
  // Empty deltas give no token.
  if (delta.reasoning_content && !delta.reasoning_content->empty())
    out.push_back(StreamToken{StreamToken::Reasoning{*delta.reasoning_content}});
  if (delta.content && !delta.content->empty()) out.push_back(StreamToken{StreamToken::Text{*delta.content}});
  if (delta.tool_calls) {
    for (const auto& call : *delta.tool_calls) {
      const auto& function = call.function;
      // A missing index counts as 0; a call is reported as soon as the accumulator returns it
      // finished, and an accumulator error ends the stream.
      auto finished = tool_calls_.push_delta(call.index.value_or(0), call.id, function ? function->name : std::nullopt,
                                             function && function->arguments ? *function->arguments : std::string());
      if (!finished) return std::move(finished).error();
      if (*finished) add_calls({std::move(**finished)}, out);
    }
  }
  // Legacy calls carry no id and end with their finish reason (or the stream's end).
  if (const auto& legacy = delta.function_call) {
    // Legacy calls are keyed by the choice's index, as they carry no call index.
    auto pushed =
        function_calls_.push_delta(choice.index, std::nullopt, legacy->name, legacy->arguments.value_or(std::string()));
    if (!pushed) return std::move(pushed).error();
  }
  // Any finish reason counts for body_ended, not only the tool-call ones.
  if (choice.finish_reason) {
    finish_reason_seen_ = true;
    if (*choice.finish_reason == "tool_calls") add_calls(tool_calls_.drain(), out);
    if (*choice.finish_reason == "function_call") add_calls(function_calls_.drain(), out);
  }
  return std::nullopt;
}

TokenBatch ChatStreamReader::take(std::string_view piece) {
  std::vector<StreamItem> out;
  auto items = extractor_.push(piece);
  if (!items) return end_with(std::move(out), std::move(items).error());
  for (ChatStreamItem& item : *items) {
    // The calls still pending belong to a failed reply: they are dropped.
    if (auto* error = std::get_if<LlmError>(&item)) return end_with(std::move(out), std::move(*error));
    // Tokens gathered before a failure stay in the batch that the failure ends.
    const auto& chunk = std::get<ChatCompletionChunk>(item);
    for (const ChunkChoice& choice : chunk.choices) {
      if (auto failed = on_choice(choice, out)) return end_with(std::move(out), std::move(*failed));
    }
    if (chunk.usage) out.push_back(StreamToken{StreamToken::Usage{*chunk.usage}});
  }
  // The done marker is searched for in the raw piece, after that piece's chunks are handled.
  if (chat::sse_has_done_signal(piece)) return finish(std::move(out));
  return {std::move(out), false};
}

TokenBatch ChatStreamReader::body_ended() {
  // Without its end marker and without any finish reason the reply was cut short.
  if (!finish_reason_seen_)
    return end_with({}, {LlmError::Other{"Stream error: the stream ended before the reply was complete"}});
  // A finish reason was seen, so pending calls are released and the stream ends normally.
  return finish({});
}

// A transport failure ends the stream with its text after a "Stream error: " prefix, and end_with
// removes the key from it.
TokenBatch ChatStreamReader::fail(const std::string& transport_error) {
  return end_with({}, {LlmError::Other{fmt::format("Stream error: {}", transport_error)}});
}

}  // namespace velm::react::llm::providers
