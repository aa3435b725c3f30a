// Error values of the engine layer. Each has a display text (shown to users) and a debug text
// (the alternative's name with its payload in parentheses, strings quoted and escaped), which
// the retry test of LLM calls searches.
#pragma once

#include <string>
#include <variant>

#include "react/error_text.hpp"

namespace velm::react {

struct ToolError {
  struct NotFound {
    std::string name;
  };
  struct Failed {
    std::string message;
  };
  struct InvalidInput {
    std::string message;
  };
  std::variant<NotFound, Failed, InvalidInput> value;

  std::string display() const;
  std::string debug() const;
  std::string to_string() const { return display(); }
  friend bool operator==(const ToolError&, const ToolError&) = default;
};

struct LlmError {
  struct Http {
    std::string message;
  };
  struct Parse {
    std::string message;
  };
  struct Timeout {};
  struct ApiKeyMissing {};
  struct RateLimited {};
  struct Other {
    std::string message;
  };
  std::variant<Http, Parse, Timeout, ApiKeyMissing, RateLimited, Other> value;

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const LlmError&, const LlmError&) = default;
};

// Generic over the error E of the guarded operation; the engine uses E = LlmError.
template <class E>
struct ResilienceError {
  struct RateLimited {};
  struct CircuitOpen {};
  struct Inner {
    E error;
  };
  std::variant<RateLimited, CircuitOpen, Inner> value;

  std::string display() const {
    if (const auto* inner = std::get_if<Inner>(&value)) return "Inner error: " + inner->error.display();
    return std::holds_alternative<RateLimited>(value) ? "Rate limit exceeded" : "Circuit breaker is open";
  }
  std::string debug() const {
    if (const auto* inner = std::get_if<Inner>(&value)) return error_text::nested("Inner", inner->error.debug());
    return std::holds_alternative<RateLimited>(value) ? "RateLimited" : "CircuitOpen";
  }
  friend bool operator==(const ResilienceError&, const ResilienceError&) = default;
};

struct ReactError {
  struct Llm {
    LlmError error;
  };
  struct ToolError {
    std::string message;
  };
  struct Malformed {
    std::string message;
  };
  struct Timeout {
    std::string message;
  };
  struct Resilience {
    ResilienceError<LlmError> error;
  };
  struct HookAbort {
    std::string message;
  };
  std::variant<Llm, ToolError, Malformed, Timeout, Resilience, HookAbort> value;

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const ReactError&, const ReactError&) = default;
};

struct BuilderError {
  std::string display() const { return "LLM is required"; }
  friend bool operator==(const BuilderError&, const BuilderError&) = default;
};

}  // namespace velm::react
