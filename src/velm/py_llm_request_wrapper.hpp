#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "agent/plugins.hpp"

namespace velm::py_bridge {

// An LLM request as a plugin sees it: the input as JSON text, the wire format as "chat" or
// "responses", the reasoning effort as text.
struct PyLlmRequestWrapper {
  std::string model;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> top_p;
  std::optional<std::uint32_t> top_k;
  std::string input;
  std::optional<std::string> reasoning_effort;
  std::string api_mode;
};

pybind11::object llm_request_to_py(const agent::LlmRequestWrapper& request);
agent::LlmRequestWrapper llm_request_from_py(const PyLlmRequestWrapper& wrapper);

// The Python class LlmRequestWrapper, created on first use.
pybind11::handle llm_request_wrapper_class();

}  // namespace velm::py_bridge
