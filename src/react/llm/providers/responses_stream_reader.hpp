// Turns the events of a streamed Responses reply into stream tokens. Text and reasoning pieces
// go out as they come; function calls are held back until the reply has completed, so that the
// calls of a failed reply never reach the engine. A failed, erroneous or cut-short reply ends
// with an error item and no Done.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "react/llm/providers/reader_task.hpp"
#include "react/llm/wire/responses/event_extractor.hpp"
#include "react/llm/wire/responses/function_call_accumulator.hpp"

namespace velm::react::llm::responses {

using providers::TokenBatch;

class ResponsesStreamReader {
 public:
  explicit ResponsesStreamReader(std::shared_ptr<const std::string> api_key) : api_key_(std::move(api_key)) {}

  TokenBatch take(std::string_view piece);
  TokenBatch body_ended();
  TokenBatch fail(const std::string& transport_error);

 private:
  // True when the event ended the reply.
  bool on_event(ResponsesStreamEvent& event, std::vector<StreamItem>& out);
  void complete(const ResponsesResponse& response, std::vector<StreamItem>& out);
  TokenBatch end_with(std::vector<StreamItem> out, std::string message) const;

  std::shared_ptr<const std::string> api_key_;
  ResponsesEventExtractor extractor_;
  ResponsesFunctionCallAccumulator calls_;
  std::vector<FinishedFunctionCall> finished_;  // held until the reply completes
};

}  // namespace velm::react::llm::responses
