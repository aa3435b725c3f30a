// The choice of an agent's vendor client from its configured model string: the text before the
// first "/" names the vendor ("deepseek", "nvidia", "openrouter"; anything else, or no "/", the
// OpenAI client) and the text after it is the vendor's model.
#pragma once

#include <memory>
#include <string>

#include "agent/agent_config.hpp"
#include "react/llm/llm_client.hpp"

namespace velm::agent {

struct VendorChoice {
  std::string name;  // the prefix, or "openai" for a model without one
  std::shared_ptr<react::llm::LlmClient> client;
};

// Reads the configuration's model, base URL and API key.
VendorChoice build_vendor(const AgentConfig& config);

}  // namespace velm::agent
