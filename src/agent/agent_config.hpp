// The configuration of one agent: who it is, which LLM service it talks to and how, its
// bounds, and its optional rate-limit and circuit-breaker settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace velm::agent {

struct RateLimitConfig {
  std::chrono::nanoseconds window = std::chrono::seconds(60);
  std::chrono::nanoseconds retry_backoff = std::chrono::seconds(1);
  std::uint32_t capacity = 40;  // LLM calls per window
  std::uint32_t max_retries = 3;
  bool auto_wait = true;
  friend bool operator==(const RateLimitConfig&, const RateLimitConfig&) = default;
};

struct CircuitBreakerConfig {
  std::uint64_t max_failures = 5;
  std::chrono::nanoseconds cooldown = std::chrono::seconds(30);
  friend bool operator==(const CircuitBreakerConfig&, const CircuitBreakerConfig&) = default;
};

struct AgentConfig {
  std::string name = "agent";  // also the agent id of hook contexts and tool-run topics
  std::string model = "gpt-4";  // "vendor/model"; the prefix picks the vendor client
  std::string base_url = "https://api.openai.com/v1";
  std::string api_key;
  std::string system_prompt = "You are a helpful assistant.";  // every run's persona
  float temperature = 0.7f;
  std::optional<std::uint32_t> max_tokens;  // 0 counts as not set
  std::uint64_t timeout_secs = 60;          // bound of one LLM call
  std::string api_mode = "chat";            // exactly "responses" selects the Responses format
  std::optional<std::string> reasoning_effort;
  std::uint64_t max_steps = 10;
  std::optional<RateLimitConfig> rate_limit;
  std::optional<CircuitBreakerConfig> circuit_breaker;
  friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

// Per-model settings from the configuration files: every entry of the "llm" section whose
// "model" equals the configured model replaces the api mode and the reasoning effort, in key
// order. Any failure or other shape counts as no settings.
void apply_model_defaults(AgentConfig& config);

// The same, given the merged configuration value.
void apply_model_defaults(AgentConfig& config, const Json& merged);

}  // namespace velm::agent
