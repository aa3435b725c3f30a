/*
 * Reads one stream event by handing the whole text to the record reader.
 */
#include "react/llm/wire/responses/stream_event.hpp"

namespace velm::react::llm::responses {

record::ReadResult<ResponsesStreamEvent> ResponsesStreamEvent::deserialize(std::string_view text) {
  return record::read_text<ResponsesStreamEvent>(text);
}

}  // namespace velm::react::llm::responses
