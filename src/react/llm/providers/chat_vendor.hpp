// The body shared by the chat-completions vendors: the prologue (the vendor's model for a
// request without one; requests in the Responses format go to that transport), then the
// blocking or streamed POST to "{base}/chat/completions".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "react/llm/llm_client.hpp"
#include "react/llm/providers/chat_request.hpp"
#include "react/llm/providers/vendor_endpoint.hpp"

namespace velm::react::llm::providers {

// What sets one chat vendor apart from the others.
struct ChatFlavor {
  std::string_view provider_name;
  std::string_view log_target;
  SamplingFields sampling;
  bool logs_streamed_request;  // the "Req: {}" line of streamed calls
};

class ChatVendor : public LlmClient {
 public:
  asio::awaitable<Result<LlmResponse, LlmError>> complete(std::optional<std::string> persona, LlmRequest request,
                                                          const ReactSession& session,
                                                          const ReactContext& context) override;
  asio::awaitable<Result<TokenStream, LlmError>> stream_complete(std::optional<std::string> persona,
                                                                LlmRequest request, const ReactSession& session,
                                                                const ReactContext& context) override;
  std::string provider_name() const override { return std::string(flavor_.provider_name); }

  const VendorEndpoint& endpoint() const { return endpoint_; }

 protected:
  ChatVendor(VendorEndpoint endpoint, const ChatFlavor& flavor) : endpoint_(std::move(endpoint)), flavor_(flavor) {}

 private:
  asio::awaitable<Result<LlmResponse, LlmError>> chat_complete(std::optional<std::string> persona, LlmRequest request,
                                                               const ReactSession& session, const ReactContext& context);
  asio::awaitable<Result<TokenStream, LlmError>> chat_stream(std::optional<std::string> persona, LlmRequest request,
                                                             const ReactSession& session, const ReactContext& context);

  VendorEndpoint endpoint_;
  const ChatFlavor& flavor_;
};

}  // namespace velm::react::llm::providers
