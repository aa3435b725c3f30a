/*
 * Sends LlmRequests in the Responses format to "{base}/responses". Both calls use kFallbackModel
 * when the request names no model and build the body with stream set to false or true. A missing
 * reply or a non-success status becomes an error carrying the failure text. complete reads the
 * whole body and parses it into an LlmResponse. stream_complete hands the open reply to a reader
 * task driven by a ResponsesStreamReader.
 */
#include "react/llm/providers/responses_transport.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "react/llm/providers/reader_task.hpp"
#include "react/llm/providers/responses_request.hpp"
#include "react/llm/providers/responses_stream_reader.hpp"
#include "react/llm/providers/service_call.hpp"

namespace velm::react::llm::responses {
namespace {

// Log target of the Req line, which only blocking calls write here.
constexpr const char* kTarget = "react::llm::vendor::responses";
constexpr std::string_view kPath = "/responses";

}  // namespace

asio::awaitable<Result<LlmResponse, LlmError>> ResponsesTransport::complete(std::optional<std::string> persona,
                                                                            LlmRequest request,
                                                                            const ReactSession& session,
                                                                            const ReactContext& context) const {
  // When reached through ChatVendor the endpoint's model is already filled in, so this fallback
  // applies only when that is empty too.
  if (request.model.empty()) request.model = kFallbackModel;
  const std::string body = write_responses_request(build_request(persona, request, session.messages(), context, false));
  VELM_INFO(kTarget, "Req: {}", providers::without_key(body, *endpoint_.api_key));
  auto reply = co_await endpoint_.client->stream(providers::json_post(endpoint_, kPath, body, providers::ReplyForm::Whole));
  if (!reply) co_return err(LlmError{LlmError::Http{reply.error().display()}});
  if (!providers::is_success(reply->status())) {
    std::string failure = co_await providers::status_failure(*reply, endpoint_);  // g++ 12 frees it twice when awaited inside the braces
    co_return err(LlmError{LlmError::Http{std::move(failure)}, reply->status()});
  }
  auto text = co_await providers::read_body(*reply, endpoint_);
  // An unreadable body becomes a Parse error; a failed parse of the text is handled just below.
  if (!text) co_return err(LlmError{LlmError::Parse{text.error().display()}});
  auto parsed = read_responses_reply(*text);
  // Only Other errors have the key stripped from their message; other kinds pass through
  // unchanged.
  if (!parsed) {
    LlmError error = std::move(parsed).error();
    if (auto* other = std::get_if<LlmError::Other>(&error.value))
      other->message = providers::without_key(std::move(other->message), *endpoint_.api_key);
    co_return err(std::move(error));
  }
  co_return LlmResponse{std::move(*parsed)};
}

asio::awaitable<Result<TokenStream, LlmError>> ResponsesTransport::stream_complete(std::optional<std::string> persona,
                                                                                   LlmRequest request,
                                                                                   const ReactSession& session,
                                                                                   const ReactContext& context) const {
  if (request.model.empty()) request.model = kFallbackModel;
  std::string body = write_responses_request(build_request(persona, request, session.messages(), context, true));
  auto reply =
      co_await endpoint_.client->stream(providers::json_post(endpoint_, kPath, std::move(body), providers::ReplyForm::EventStream));
  // Streamed transport failures are reported as Other, as on the chat path.
  if (!reply) co_return err(LlmError{LlmError::Other{fmt::format("Request failed: {}", reply.error().display())}});
  if (!providers::is_success(reply->status())) {
    std::string failure = co_await providers::status_failure(*reply, endpoint_);  // g++ 12 frees it twice when awaited inside the braces
    co_return err(LlmError{LlmError::Other{std::move(failure)}, reply->status()});
  }
  // start_reader_task calls the lambda before returning, so moving *reply out through the
  // reference capture happens while reply is alive; the reader keeps its own copy of the shared
  // key pointer.
  co_return providers::start_reader_task([&](TokenSender out) {
    return providers::pump_body(std::move(*reply), std::move(out), ResponsesStreamReader(endpoint_.api_key));
  });
}

}  // namespace velm::react::llm::responses
