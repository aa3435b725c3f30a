// The choice of an agent's vendor client from its configured model string: the text before the
// first "/" names the vendor ("deepseek", "nvidia", "openrouter"; anything else, or no "/", the
// OpenAI client) and the text after it is the vendor's model.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "react/llm/llm_client.hpp"
#include "react/llm/providers/vendor_endpoint.hpp"

namespace velm::react::llm::providers {

struct VendorChoice {
  std::string name;  // the prefix, or "openai" for a model without one
  std::shared_ptr<LlmClient> client;
};

VendorChoice build_vendor(std::string_view model, std::string base_url, std::string api_key, VendorOptions options = {});

}  // namespace velm::react::llm::providers
