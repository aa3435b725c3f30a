// Turns streamed Responses text into events: every complete outermost JSON value is read as a
// stream event; values that do not read, and events of kinds this system does not know, are
// dropped.
#pragma once

#include <string_view>
#include <vector>

#include "react/llm/json_extractor.hpp"
#include "react/llm/wire/responses/stream_event.hpp"

namespace velm::react::llm::responses {

class ResponsesEventExtractor final : public StreamExtractor<ResponsesStreamEvent> {
 public:
  // Takes the body's bytes as they came, like the chat extractor.
  Result<std::vector<ResponsesStreamEvent>, LlmError> push(std::string_view piece) override;

 private:
  JsonExtractor json_;
};

}  // namespace velm::react::llm::responses
