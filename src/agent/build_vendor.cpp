/*
 * Splits the configured model at its first slash and builds the matching vendor client from the
 * configuration's base URL, the model name after the slash and the API key.
 */
#include "agent/build_vendor.hpp"

#include "react/llm/providers/vendors.hpp"

namespace velm::agent {

VendorChoice build_vendor(const AgentConfig& config) {
  using namespace react::llm::providers;
  const std::string_view model = config.model;
  const auto slash = model.find('/');
  // For example, "deepseek/chat" gives prefix deepseek and name chat. "model-a" gives prefix
  // openai and the whole string as name. "acme/m" keeps prefix acme but gets the OpenAI client
  // with name m.
  const std::string prefix = slash == std::string_view::npos ? "openai" : std::string(model.substr(0, slash));
  const std::string name = slash == std::string_view::npos ? std::string(model) : std::string(model.substr(slash + 1));
  auto make = [&]<class Vendor>() -> std::shared_ptr<react::llm::LlmClient> {
    return std::make_shared<Vendor>(config.base_url, name, config.api_key);
  };
  if (prefix == "nvidia") return {prefix, make.operator()<NvidiaVendor>()};
  if (prefix == "deepseek") return {prefix, make.operator()<DeepSeekVendor>()};
  if (prefix == "openrouter") return {prefix, make.operator()<OpenRouterVendor>()};
  return {prefix, make.operator()<OpenAiClient>()};
}

}  // namespace velm::agent
