// Error values of the engine layer. Each has a display text (shown to users) and a debug text
// (the alternative's name with its payload in parentheses, strings quoted and escaped), which
// the retry test of LLM calls searches.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "react/error_text.hpp"

namespace velm::react {

struct ToolError {
  struct NotFound {
    std::string name;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct InvalidInput {
    std::string message;
    friend bool operator==(const InvalidInput&, const InvalidInput&) = default;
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
    friend bool operator==(const Http&, const Http&) = default;
  };
  struct Parse {
    std::string message;
    friend bool operator==(const Parse&, const Parse&) = default;
  };
  struct Timeout {
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct ApiKeyMissing {
    friend bool operator==(const ApiKeyMissing&, const ApiKeyMissing&) = default;
  };
  struct RateLimited {
    friend bool operator==(const RateLimited&, const RateLimited&) = default;
  };
  struct Other {
    std::string message;
    friend bool operator==(const Other&, const Other&) = default;
  };
  std::variant<Http, Parse, Timeout, ApiKeyMissing, RateLimited, Other> value;
  // The status of the service's HTTP reply when that status was not 2xx; absent for failures
  // with no such reply: transport and parse errors, an error event inside a streamed reply.
  // Not part of the texts, which already name it.
  std::optional<int> http_status = std::nullopt;

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const LlmError&, const LlmError&) = default;
};

// Generic over the error E of the guarded operation; the engine uses E = LlmError.
template <class E>
struct ResilienceError {
  struct RateLimited {
    friend bool operator==(const RateLimited&, const RateLimited&) = default;
  };
  struct CircuitOpen {
    friend bool operator==(const CircuitOpen&, const CircuitOpen&) = default;
  };
  struct Inner {
    E error;
    friend bool operator==(const Inner&, const Inner&) = default;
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
    friend bool operator==(const Llm&, const Llm&) = default;
  };
  struct ToolError {
    std::string message;
    friend bool operator==(const ToolError&, const ToolError&) = default;
  };
  struct Malformed {
    std::string message;
    friend bool operator==(const Malformed&, const Malformed&) = default;
  };
  struct Timeout {
    std::string message;
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct Resilience {
    ResilienceError<LlmError> error;
    friend bool operator==(const Resilience&, const Resilience&) = default;
  };
  struct HookAbort {
    std::string message;
    friend bool operator==(const HookAbort&, const HookAbort&) = default;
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
