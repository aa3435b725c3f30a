// What the engine needs of an LLM service client. Each call is independent: the engine hands
// over fresh copies of the persona and the request every time, and the session and context
// only for reading while the call renders its request.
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

namespace velm::react::llm {

class LlmClient {
 public:
  virtual ~LlmClient() = default;

  // One complete reply. Failures carry the transport's or the service's text in their debug
  // rendering, which the engine's retry rule searches.
  virtual asio::awaitable<Result<LlmResponse, LlmError>> complete(std::optional<std::string> persona,
                                                                  LlmRequest request, const ReactSession& session,
                                                                  const ReactContext& context) = 0;

  // A streamed reply, its items filled in by a reader task of the client; an error when the
  // request cannot be sent or the service refuses it.
  virtual asio::awaitable<Result<TokenStream, LlmError>> stream_complete(std::optional<std::string> persona,
                                                                        LlmRequest request,
                                                                        const ReactSession& session,
                                                                        const ReactContext& context) = 0;

  virtual std::string provider_name() const = 0;
};

}  // namespace velm::react::llm
