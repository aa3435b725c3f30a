/*
 * Implements the Responses stream reader. take feeds each body piece to the event extractor and
 * routes its events in order. The reply ends on a failed or error event, a rejected arguments
 * delta, or a completed or incomplete event. Text and reasoning deltas become tokens at once.
 * Function-call events go to the accumulator, and finished calls wait in finished_ until complete
 * emits them with usage and Done. body_ended and fail produce only a key-stripped error.
 */
#include "react/llm/providers/responses_stream_reader.hpp"

#include <fmt/format.h>

#include "react/llm/providers/service_call.hpp"

namespace velm::react::llm::responses {
namespace {

using Event = ResponsesStreamEvent;

// Moves the delta out of the event, leaving its string empty; an empty delta makes no token.
void add_piece(std::vector<StreamItem>& out, std::string& delta, bool reasoning) {
  if (delta.empty()) return;
  if (reasoning)
    out.push_back(StreamToken{StreamToken::Reasoning{std::move(delta)}});
  else
    out.push_back(StreamToken{StreamToken::Text{std::move(delta)}});
}

}  // namespace

// The key is stripped before the message becomes an Other error, and the batch is marked ended so
// pump_body stops after sending it.
TokenBatch ResponsesStreamReader::end_with(std::vector<StreamItem> out, std::string message) const {
  out.push_back(err(LlmError{LlmError::Other{providers::without_key(std::move(message), *api_key_)}}));
  return {std::move(out), true};
}

void ResponsesStreamReader::complete(const ResponsesResponse& response, std::vector<StreamItem>& out) {
  // Calls still held by the accumulator are drained after those already finished, so calls closed
  // by an arguments-done event come first.
  for (FinishedFunctionCall& call : calls_.drain()) finished_.push_back(std::move(call));
  for (FinishedFunctionCall& call : finished_)
    out.push_back(StreamToken{StreamToken::ToolCall{std::move(call.name), std::move(call.call_id), std::move(call.arguments)}});
  finished_.clear();
  // Usage is sent only when the response carries it; Done is always the last item.
  if (const auto& usage = response.usage)
    out.push_back(StreamToken{StreamToken::Usage{{usage->input_tokens, usage->output_tokens, usage->total_tokens, std::nullopt}}});
  out.push_back(StreamToken{StreamToken::Done{}});
}

bool ResponsesStreamReader::on_event(Event& event, std::vector<StreamItem>& out) {
  if (auto* text = std::get_if<Event::OutputTextDelta>(&event.value)) {
    add_piece(out, text->delta, false);
  } else if (auto* summary = std::get_if<Event::ReasoningSummaryDelta>(&event.value)) {
    add_piece(out, summary->delta, true);
  } else if (auto* reasoning = std::get_if<Event::ReasoningTextDelta>(&event.value)) {
    add_piece(out, reasoning->delta, true);
  } else if (const auto* added = std::get_if<Event::OutputItemAdded>(&event.value)) {
    calls_.register_item(added->item);
  } else if (const auto* item_done = std::get_if<Event::OutputItemDone>(&event.value)) {
    calls_.register_item(item_done->item);
  } else if (const auto* delta = std::get_if<Event::FunctionCallArgumentsDelta>(&event.value)) {
    // A delta the accumulator rejects ends the reply with the accumulator's own error.
    if (auto appended = calls_.append_arguments(delta->item_id, delta->delta); !appended) {
      out.push_back(err(std::move(appended).error()));
      return true;
    }
  } else if (auto* args_done = std::get_if<Event::FunctionCallArgumentsDone>(&event.value)) {
    // Nothing is sent here; the call waits in finished_ until the reply completes.
    if (auto call = calls_.done(args_done->item_id, std::move(args_done->arguments))) finished_.push_back(std::move(*call));
  } else if (const auto* completed = std::get_if<Event::Completed>(&event.value)) {
    complete(completed->response, out);
    return true;
  } else if (const auto* incomplete = std::get_if<Event::Incomplete>(&event.value)) {
    complete(incomplete->response, out);
    return true;
  }
  return false;
}

TokenBatch ResponsesStreamReader::take(std::string_view piece) {
  std::vector<StreamItem> out;
  auto events = extractor_.push(piece);
  if (!events) {
    out.push_back(err(std::move(events).error()));
    return {std::move(out), true};
  }
  for (Event& event : *events) {
    // Failed and Error are checked before on_event; tokens already made from earlier events in
    // this piece are sent ahead of the error.
    if (const auto* failed = std::get_if<Event::Failed>(&event.value))
      return end_with(std::move(out), fmt::format("Responses API failed (status={})", failed->response.status));
    if (const auto* error = std::get_if<Event::Error>(&event.value))
      return end_with(std::move(out), fmt::format("Responses API error: {}", error->message));
    // Events after the one that ended the reply, in this same piece, are ignored.
    if (on_event(event, out)) return {std::move(out), true};
  }
  return {std::move(out), false};
}

// Reaching the end of the body means no Completed or Incomplete event came, so the reply is
// reported as cut short and its held calls are never sent.
TokenBatch ResponsesStreamReader::body_ended() {
  return end_with({}, "Stream error: the stream ended before the reply was complete");
}

TokenBatch ResponsesStreamReader::fail(const std::string& transport_error) {
  return end_with({}, fmt::format("Stream error: {}", transport_error));
}

}  // namespace velm::react::llm::responses
