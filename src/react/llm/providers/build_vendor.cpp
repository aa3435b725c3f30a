/*
 * Splits the model string at its first slash and builds the matching vendor client with the rest
 * as its model, falling back to the OpenAI client.
 */
#include "react/llm/providers/build_vendor.hpp"

#include "react/llm/providers/vendors.hpp"

namespace velm::react::llm::providers {

VendorChoice build_vendor(std::string_view model, std::string base_url, std::string api_key, VendorOptions options) {
  const auto slash = model.find('/');
  // Example: "a/b/c" gives prefix "a" and name "b/c", and "a" goes to the OpenAI client; a model
  // with no slash gives "openai" and the whole string.
  const std::string prefix = slash == std::string_view::npos ? "openai" : std::string(model.substr(0, slash));
  std::string name = slash == std::string_view::npos ? std::string(model) : std::string(model.substr(slash + 1));
  // The lambda moves the strings out, which is sound because exactly one branch below calls it.
  auto make = [&]<class Vendor>() -> std::shared_ptr<LlmClient> {
    return std::make_shared<Vendor>(std::move(base_url), std::move(name), std::move(api_key), options);
  };
  if (prefix == "nvidia") return {prefix, make.operator()<NvidiaVendor>()};
  if (prefix == "deepseek") return {prefix, make.operator()<DeepSeekVendor>()};
  if (prefix == "openrouter") return {prefix, make.operator()<OpenRouterVendor>()};
  return {prefix, make.operator()<OpenAiClient>()};
}

}  // namespace velm::react::llm::providers
