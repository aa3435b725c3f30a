// An agent's registry of vendor clients and the routing of each call to one of them by the
// vendor prefix of the request's model ("deepseek/deepseek-chat" goes to "deepseek" as
// "deepseek-chat"; a model without a prefix goes to the registered vendor).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "react/llm/llm_client.hpp"

namespace velm::react::llm::providers {

class LlmRouter final : public LlmClient {
 public:
  // The vendor before the first "/" and the model after it; no vendor when there is no "/" or
  // it is the first or last character. Both views borrow the input.
  static std::pair<std::optional<std::string_view>, std::string_view> split_model(std::string_view model);

  // Replaces a client of the same name; calls already under way keep the old one to their end.
  void register_vendor(std::string name, std::shared_ptr<LlmClient> client);

  asio::awaitable<Result<LlmResponse, LlmError>> complete(std::optional<std::string> persona, LlmRequest request,
                                                          const ReactSession& session,
                                                          const ReactContext& context) override;
  asio::awaitable<Result<TokenStream, LlmError>> stream_complete(std::optional<std::string> persona,
                                                                LlmRequest request, const ReactSession& session,
                                                                const ReactContext& context) override;
  std::string provider_name() const override { return "llm-router"; }

 private:
  // The client for the request's model, with the model it is to be sent; none when no client
  // is registered under the model's vendor.
  std::optional<std::pair<std::shared_ptr<LlmClient>, std::string>> route(const std::string& model) const;

  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<LlmClient>, std::less<>> vendors_;
};

class LlmProvider final : public LlmClient {
 public:
  void register_vendor(std::string name, std::shared_ptr<LlmClient> client) {
    router_.register_vendor(std::move(name), std::move(client));
  }

  asio::awaitable<Result<LlmResponse, LlmError>> complete(std::optional<std::string> persona, LlmRequest request,
                                                          const ReactSession& session,
                                                          const ReactContext& context) override {
    return router_.complete(std::move(persona), std::move(request), session, context);
  }
  asio::awaitable<Result<TokenStream, LlmError>> stream_complete(std::optional<std::string> persona,
                                                                LlmRequest request, const ReactSession& session,
                                                                const ReactContext& context) override {
    return router_.stream_complete(std::move(persona), std::move(request), session, context);
  }
  std::string provider_name() const override { return router_.provider_name(); }

 private:
  LlmRouter router_;
};

// The engine's client: one more holder of the agent's provider.
class ArcLlmClient final : public LlmClient {
 public:
  explicit ArcLlmClient(std::shared_ptr<LlmProvider> provider) : provider_(std::move(provider)) {}

  asio::awaitable<Result<LlmResponse, LlmError>> complete(std::optional<std::string> persona, LlmRequest request,
                                                          const ReactSession& session,
                                                          const ReactContext& context) override {
    return provider_->complete(std::move(persona), std::move(request), session, context);
  }
  asio::awaitable<Result<TokenStream, LlmError>> stream_complete(std::optional<std::string> persona,
                                                                LlmRequest request, const ReactSession& session,
                                                                const ReactContext& context) override {
    return provider_->stream_complete(std::move(persona), std::move(request), session, context);
  }
  std::string provider_name() const override { return "llm-router"; }

 private:
  std::shared_ptr<LlmProvider> provider_;
};

}  // namespace velm::react::llm::providers
