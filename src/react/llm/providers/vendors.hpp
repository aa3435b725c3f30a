// The four chat vendors. OpenAI and DeepSeek speak the same wire and differ only in their
// provider name; NVIDIA also sends top_p and top_k; OpenRouter logs no streamed request.
#pragma once

#include <string>

#include "react/llm/providers/chat_vendor.hpp"

namespace velm::react::llm::providers {

template <const ChatFlavor& Flavor>
class FlavoredChatVendor final : public ChatVendor {
 public:
  FlavoredChatVendor(std::string base_url, std::string model, std::string api_key, VendorOptions options = {})
      : ChatVendor(VendorEndpoint::make(std::move(base_url), std::move(model), std::move(api_key), options), Flavor) {}
};

inline constexpr ChatFlavor kOpenAiFlavor{"openai", "react::llm::vendor::openai", SamplingFields::Temperature, true};
inline constexpr ChatFlavor kDeepSeekFlavor{"deepseek", "react::llm::vendor::openai", SamplingFields::Temperature, true};
inline constexpr ChatFlavor kNvidiaFlavor{"nvidia", "react::llm::vendor::nvidia", SamplingFields::TemperatureTopPTopK,
                                          true};
inline constexpr ChatFlavor kOpenRouterFlavor{"openrouter", "react::llm::vendor::openrouter",
                                              SamplingFields::Temperature, false};

using OpenAiClient = FlavoredChatVendor<kOpenAiFlavor>;
using DeepSeekVendor = FlavoredChatVendor<kDeepSeekFlavor>;
using NvidiaVendor = FlavoredChatVendor<kNvidiaFlavor>;
using OpenRouterVendor = FlavoredChatVendor<kOpenRouterFlavor>;

}  // namespace velm::react::llm::providers
