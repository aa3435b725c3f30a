#pragma once

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "agent/plugins.hpp"

namespace velm::py_bridge {

// What a plugin sees of an LLM reply: its first text or its first tool call.
struct ReplyView {
  std::string response_type;  // "Text", "ToolCall" or "Done"
  std::optional<std::string> content;
  std::optional<std::string> tool_name;
  std::optional<std::string> tool_args;  // JSON text, as the service sent it
  std::optional<std::string> tool_id;
  friend bool operator==(const ReplyView&, const ReplyView&) = default;
};

// The view a plugin may change, and the reply it was made from.
struct PyLlmResponseWrapper {
  ReplyView view;
  ReplyView built;
  react::llm::LlmResponse reply;
};

ReplyView reply_view(const react::llm::LlmResponse& reply);
pybind11::object llm_response_to_py(const agent::LlmResponseWrapper& response);
// An unchanged view gives the reply back as it came; a changed one is applied to that reply,
// which keeps everything the view does not show (ids, usage, further tool calls).
agent::LlmResponseWrapper llm_response_from_py(const PyLlmResponseWrapper& wrapper);

// The Python class LlmResponseWrapper, created on first use.
pybind11::handle llm_response_wrapper_class();

}  // namespace velm::py_bridge
