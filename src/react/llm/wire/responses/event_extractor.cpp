/*
 * Reads the outermost values of a Responses stream as events after repairing their UTF-8, keeping
 * each event that reads and is not of the Other kind.
 */
#include "react/llm/wire/responses/event_extractor.hpp"

#include <string>

#include "common/utf8.hpp"

namespace velm::react::llm::responses {

Result<std::vector<ResponsesStreamEvent>, LlmError> ResponsesEventExtractor::push(std::string_view piece) {
  auto spans = json_.push(piece);
  if (!spans) return err(std::move(spans.error()));
  std::vector<ResponsesStreamEvent> events;
  for (const Span& span : *spans) {
    if (span.depth != 1) continue;
    // A fresh buffer for each span, since the repaired text may live in it while the event is
    // read.
    std::string repaired;
    auto event = ResponsesStreamEvent::deserialize(utf8::well_formed(json_.text(span), repaired));
    if (event && !std::holds_alternative<ResponsesStreamEvent::Other>(event->value)) events.push_back(std::move(*event));
  }
  return events;
}

}  // namespace velm::react::llm::responses
