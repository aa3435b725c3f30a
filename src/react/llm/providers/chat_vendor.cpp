/*
 * Implements the chat-completions vendor. complete and stream_complete first fill in the
 * endpoint's model when the request names none. They then hand the request to the Responses
 * transport when api_mode is set, or run the chat path here. The blocking path converts the
 * session into a ChatRequest, posts it for a whole reply, and parses the body into an LlmResponse,
 * logging timings and key-stripped text. The streamed path posts the same record with stream set
 * and passes the open reply to a reader task that feeds it through a ChatStreamReader.
 */
#include "react/llm/providers/chat_vendor.hpp"

#include <chrono>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "react/engine/duration_text.hpp"
#include "react/llm/providers/chat_stream_reader.hpp"
#include "react/llm/providers/reader_task.hpp"
#include "react/llm/providers/responses_transport.hpp"
#include "react/llm/providers/service_call.hpp"

namespace velm::react::llm::providers {
namespace {

// Joined to the endpoint's base by json_post; the Responses transport posts to its own path.
constexpr std::string_view kPath = "/chat/completions";

using Clock = std::chrono::steady_clock;

// Elapsed time since start as text for the [TIMING] lines; steady_clock keeps wall-clock changes
// out of the figure.
std::string since(Clock::time_point start) { return duration_text(Clock::now() - start); }

}  // namespace

asio::awaitable<Result<LlmResponse, LlmError>> ChatVendor::complete(std::optional<std::string> persona,
                                                                    LlmRequest request, const ReactSession& session,
                                                                    const ReactContext& context) {
  // Filled before the api_mode branch, so the Responses transport also gets the endpoint's model
  // and falls back to its own default only when this is empty too.
  if (request.model.empty()) request.model = endpoint_.model;
  if (request.api_mode)
    co_return co_await responses::ResponsesTransport(endpoint_).complete(std::move(persona), std::move(request), session,
                                                                         context);
  co_return co_await chat_complete(std::move(persona), std::move(request), session, context);
}

asio::awaitable<Result<TokenStream, LlmError>> ChatVendor::stream_complete(std::optional<std::string> persona,
                                                                           LlmRequest request,
                                                                           const ReactSession& session,
                                                                           const ReactContext& context) {
  if (request.model.empty()) request.model = endpoint_.model;
  if (request.api_mode)
    co_return co_await responses::ResponsesTransport(endpoint_).stream_complete(std::move(persona), std::move(request),
                                                                                session, context);
  co_return co_await chat_stream(std::move(persona), std::move(request), session, context);
}

asio::awaitable<Result<LlmResponse, LlmError>> ChatVendor::chat_complete(std::optional<std::string> persona,
                                                                         LlmRequest request,
                                                                         const ReactSession& session,
                                                                         const ReactContext& context) {
  const std::string_view target = flavor_.log_target;
  const std::string_view key = *endpoint_.api_key;
  const Clock::time_point start = Clock::now();
  // Built before send_start is taken, so the first [TIMING] line covers only the conversion.
  const ChatRequest record = convert_request(flavor_.sampling, persona, request, session.messages(), context);
  VELM_INFO(target, "[TIMING] convert_request: {}", since(start));
  std::string body = write_chat_request(record);
  VELM_INFO(target, "Req: {}", without_key(body, key));

  const Clock::time_point send_start = Clock::now();
  auto reply = co_await endpoint_.client->stream(json_post(endpoint_, kPath, std::move(body), ReplyForm::Whole));
  // No reply at all gives an Http error without a status; the non-success branch below attaches
  // the status code.
  if (!reply) co_return err(LlmError{LlmError::Http{reply.error().display()}});
  VELM_INFO(target, "[TIMING] HTTP send+wait: {}", since(send_start));
  if (!is_success(reply->status())) {
    std::string failure = co_await status_failure(*reply, endpoint_);  // g++ 12 frees it twice when awaited inside the braces
    co_return err(LlmError{LlmError::Http{std::move(failure)}, reply->status()});
  }

  const Clock::time_point read_start = Clock::now();
  auto text = co_await read_body(*reply, endpoint_);
  // An unreadable body becomes a Parse error, while a failure of read_chat_reply passes on the
  // parser's own error unchanged.
  if (!text) co_return err(LlmError{LlmError::Parse{text.error().display()}});
  auto parsed = chat::read_chat_reply(*text);
  if (!parsed) co_return err(std::move(parsed).error());
  VELM_INFO(target, "[TIMING] response.json(): {}", since(read_start));
  VELM_INFO(target, "[TIMING] complete total: {}", since(start));

  LlmResponse response{std::move(*parsed)};
  // Serialising the whole response just to log it is skipped unless Info is enabled for this
  // target.
  if (log::enabled(target, log::Level::Info)) {
    std::string written;
    response.serialize(written);
    VELM_INFO(target, "Resp: {}", without_key(std::move(written), key));
  }
  co_return response;
}

asio::awaitable<Result<TokenStream, LlmError>> ChatVendor::chat_stream(std::optional<std::string> persona,
                                                                       LlmRequest request, const ReactSession& session,
                                                                       const ReactContext& context) {
  ChatRequest record = convert_request(flavor_.sampling, persona, request, session.messages(), context);
  record.stream = true;
  std::string body = write_chat_request(record);
  if (flavor_.logs_streamed_request) VELM_INFO(flavor_.log_target, "Req: {}", without_key(body, *endpoint_.api_key));
  auto reply = co_await endpoint_.client->stream(json_post(endpoint_, kPath, std::move(body), ReplyForm::EventStream));
  // Streamed failures use Other with a "Request failed:" prefix, unlike the Http errors of
  // chat_complete.
  if (!reply) co_return err(LlmError{LlmError::Other{fmt::format("Request failed: {}", reply.error().display())}});
  if (!is_success(reply->status())) {
    std::string failure = co_await status_failure(*reply, endpoint_);  // g++ 12 frees it twice when awaited inside the braces
    co_return err(LlmError{LlmError::Other{std::move(failure)}, reply->status()});
  }
  // start_reader_task calls the lambda before returning, so moving *reply out through the
  // reference capture happens while reply is alive; the reader keeps its own copy of the shared
  // key pointer for the detached task.
  co_return start_reader_task([&](TokenSender out) {
    return pump_body(std::move(*reply), std::move(out), ChatStreamReader(endpoint_.api_key));
  });
}

}  // namespace velm::react::llm::providers
