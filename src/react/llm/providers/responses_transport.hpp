// The Responses wire format's calls, made per call by any vendor whose request asks for it:
// a blocking POST to "{base}/responses" read into an LlmResponse, or a streamed one whose
// events a reader task turns into tokens.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "react/engine/react_session.hpp"
#include "react/error.hpp"
#include "react/llm/llm_request.hpp"
#include "react/llm/llm_response.hpp"
#include "react/llm/token_stream.hpp"
#include "react/llm/providers/vendor_endpoint.hpp"

namespace velm::react::llm::responses {

namespace asio = boost::asio;

class ResponsesTransport {
 public:
  // The model a request without one is sent with.
  static constexpr const char* kFallbackModel = "gpt-4";

  explicit ResponsesTransport(providers::VendorEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

  asio::awaitable<Result<LlmResponse, LlmError>> complete(std::optional<std::string> persona, LlmRequest request,
                                                          const ReactSession& session, const ReactContext& context) const;
  asio::awaitable<Result<TokenStream, LlmError>> stream_complete(std::optional<std::string> persona, LlmRequest request,
                                                                 const ReactSession& session,
                                                                 const ReactContext& context) const;

 private:
  providers::VendorEndpoint endpoint_;
};

}  // namespace velm::react::llm::responses
