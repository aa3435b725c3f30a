// A tool as offered to the model: listed in a run's context and sent with each request.
#pragma once

#include <optional>
#include <string>

#include "common/json.hpp"

namespace velm::react {

// Function tools are the model's to call; the others name a service-side tool (Responses only).
enum class LlmToolKind { Function, WebSearch, FileSearch, ComputerUse };

struct LlmTool {
  std::string name;
  std::string description;
  Json parameters;  // the JSON schema of the arguments
  LlmToolKind kind = LlmToolKind::Function;
  std::optional<Json> options{};  // settings of a service-side tool
  friend bool operator==(const LlmTool&, const LlmTool&) = default;
};

}  // namespace velm::react
