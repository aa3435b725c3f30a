#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "agent/agent_config.hpp"

namespace velm::py_bridge {

// The Python AgentConfig: a plain record, copied and converted when an agent is built, so
// later changes do not reach agents made from it.
struct PyAgentConfig {
  std::string name = "agent";
  std::string model = "gpt-4";
  std::string base_url = "https://api.openai.com/v1";
  std::string api_key;
  std::string system_prompt = "You are a helpful assistant.";
  float temperature = 0.7f;
  std::optional<std::uint32_t> max_tokens;
  std::uint64_t timeout_secs = 60;
  std::uint64_t max_steps = 10;
  std::string api_mode = "chat";
  std::optional<std::string> reasoning_effort;
  std::optional<std::uint64_t> circuit_breaker_max_failures;
  std::optional<std::uint64_t> circuit_breaker_cooldown_secs;
  std::optional<std::uint32_t> rate_limit_capacity;
  std::optional<std::uint64_t> rate_limit_window_secs;
  std::optional<std::uint32_t> rate_limit_max_retries;
  std::optional<std::uint64_t> rate_limit_retry_backoff_secs;
  std::optional<bool> rate_limit_auto_wait;

  // The native configuration, with resilience settings filled from their defaults where only
  // some were set. The configuration files are not read here.
  agent::AgentConfig to_native() const;
};

// The Python class AgentConfig, created on first use.
pybind11::handle agent_config_class();

// The config argument of Agent's constructors; TypeError naming it otherwise.
const PyAgentConfig& require_agent_config(pybind11::handle value, const char* name);

}  // namespace velm::py_bridge
