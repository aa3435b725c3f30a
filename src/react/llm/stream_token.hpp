// One item of a streamed LLM reply, and the item of a token stream (a token or the error that
// ended the reply).
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "common/json.hpp"
#include "common/result.hpp"
#include "react/error.hpp"
#include "react/llm/wire/chat/usage.hpp"

namespace velm::react::llm {

struct StreamToken {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Reasoning {
    std::string text;
    friend bool operator==(const Reasoning&, const Reasoning&) = default;
  };
  struct ToolCall {
    std::string name;             // empty when the service never named the function
    std::optional<std::string> id;  // absent: the engine gives the call an id of its own
    Json args;
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
  };
  struct Usage {
    chat::Usage usage;
    friend bool operator==(const Usage&, const Usage&) = default;
  };
  struct Done {
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Stopped {
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };
  std::variant<Text, Reasoning, ToolCall, Usage, Done, Stopped> value;
  friend bool operator==(const StreamToken&, const StreamToken&) = default;
};

using StreamItem = Result<StreamToken, LlmError>;

}  // namespace velm::react::llm
