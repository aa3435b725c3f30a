/*
 * Routes each LLM call to a registered vendor client. route splits the request's model into a
 * vendor prefix and the vendor's own model name, then looks the vendor up under a shared lock.
 * complete and stream_complete rewrite request.model to that bare name before awaiting the chosen
 * client. register_vendor takes the exclusive lock, so lookups and registrations can run
 * concurrently. The client that route hands back is a shared_ptr copy, which keeps it alive for
 * the whole call even if it is replaced meanwhile.
 */
#include "react/llm/providers/router.hpp"

#include <mutex>

#include <fmt/format.h>

namespace velm::react::llm::providers {
namespace {

LlmError unknown_vendor(const std::string& model) { return {LlmError::Other{fmt::format("Unknown vendor: {}", model)}}; }

}  // namespace

std::pair<std::optional<std::string_view>, std::string_view> LlmRouter::split_model(std::string_view model) {
  const auto slash = model.find('/');
  // For example, "deepseek/deepseek-chat" has its slash at 8, giving vendor "deepseek" and model
  // "deepseek-chat"; "/x", "x/" and "gpt-4" keep the whole text as the model, with no vendor.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == model.size()) return {std::nullopt, model};
  return {model.substr(0, slash), model.substr(slash + 1)};
}

void LlmRouter::register_vendor(std::string name, std::shared_ptr<LlmClient> client) {
  std::unique_lock lock(mutex_);
  // try_emplace leaves an existing entry untouched, so on a duplicate name the swap below installs
  // the new client and leaves the old one in the local client.
  auto [entry, added] = vendors_.try_emplace(std::move(name), client);
  if (added) return;
  entry->second.swap(client);
  lock.unlock();  // the old client goes after the lock is free
}

std::optional<std::pair<std::shared_ptr<LlmClient>, std::string>> LlmRouter::route(const std::string& model) const {
  const auto [vendor, vendor_model] = split_model(model);
  std::shared_lock lock(mutex_);
  // Without a prefix: the first registered vendor (an agent registers one).
  auto found = vendor ? vendors_.find(*vendor) : vendors_.begin();
  // With nothing registered, begin() equals end(), so an unprefixed model also fails here.
  if (found == vendors_.end()) return std::nullopt;
  // The shared_ptr is copied while the lock is still held; the model returned is the part after
  // the prefix, or the whole text when there is none.
  return std::pair{found->second, std::string(vendor_model)};
}

asio::awaitable<Result<LlmResponse, LlmError>> LlmRouter::complete(std::optional<std::string> persona,
                                                                   LlmRequest request, const ReactSession& session,
                                                                   const ReactContext& context) {
  auto routed = route(request.model);
  // The error names the full model text, prefix included, because request.model has not been
  // rewritten yet.
  if (!routed) co_return err(unknown_vendor(request.model));
  // The vendor only ever sees its own model name, for example "deepseek-chat".
  request.model = std::move(routed->second);
  co_return co_await routed->first->complete(std::move(persona), std::move(request), session, context);
}

asio::awaitable<Result<TokenStream, LlmError>> LlmRouter::stream_complete(std::optional<std::string> persona,
                                                                          LlmRequest request,
                                                                          const ReactSession& session,
                                                                          const ReactContext& context) {
  auto routed = route(request.model);
  // An unknown vendor is an error, not an empty reply.
  if (!routed) co_return err(unknown_vendor(request.model));
  request.model = std::move(routed->second);
  co_return co_await routed->first->stream_complete(std::move(persona), std::move(request), session, context);
}

}  // namespace velm::react::llm::providers
