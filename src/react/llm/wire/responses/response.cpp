/*
 * Decodes a Responses reply body, turning both undecodable text and a reply with status "failed"
 * into LlmError values.
 */
#include "react/llm/wire/responses/response.hpp"

#include "react/llm/providers/service_error.hpp"

namespace velm::react::llm::responses {

Result<ResponsesResponse, LlmError> read_responses_reply(std::string_view body) {
  auto reply = record::read_text<ResponsesResponse>(body);
  if (!reply) return err(LlmError{LlmError::Parse{"error decoding response body"}});
  if (reply->status == "failed") {
    // The body is read a second time for the service's own message; when none is found the error
    // names only the status.
    const auto message = service_error_message(body);
    return err(LlmError{LlmError::Other{message ? "Responses API failed: " + *message
                                                : std::string("Responses API failed (status=failed)")}});
  }
  return std::move(*reply);
}

}  // namespace velm::react::llm::responses
