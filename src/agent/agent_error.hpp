// Error values of the agent runtime. Its LLM and tool errors are its own types, apart from the
// engine's namesakes whose texts they partly share; the two tool errors convert both ways.
#pragma once

#include <string>
#include <variant>

#include "react/error.hpp"

namespace velm::agent {

namespace error {

// The engine's LLM failures without its catch-all `Other`; same alternatives, same texts.
struct LlmError {
  using Http = react::LlmError::Http;
  using Parse = react::LlmError::Parse;
  using Timeout = react::LlmError::Timeout;
  using ApiKeyMissing = react::LlmError::ApiKeyMissing;
  using RateLimited = react::LlmError::RateLimited;
  std::variant<Http, Parse, Timeout, ApiKeyMissing, RateLimited> value;

  std::string display() const;
  friend bool operator==(const LlmError&, const LlmError&) = default;
};

struct ToolError {
  struct NotFound {
    std::string name;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct SchemaMismatch {
    std::string message;
    friend bool operator==(const SchemaMismatch&, const SchemaMismatch&) = default;
  };
  struct ExecutionFailed {
    std::string message;
    friend bool operator==(const ExecutionFailed&, const ExecutionFailed&) = default;
  };
  struct Timeout {
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  std::variant<NotFound, SchemaMismatch, ExecutionFailed, Timeout> value;

  // Whatever the engine's variant, its full text becomes the payload of ExecutionFailed.
  static ToolError from(const react::ToolError& engine_error);
  // NotFound stays NotFound, SchemaMismatch becomes InvalidInput, the rest become Failed.
  react::ToolError to_engine() const;

  std::string display() const;
  std::string to_string() const { return display(); }
  friend bool operator==(const ToolError&, const ToolError&) = default;
};

}  // namespace error

struct AgentError {
  struct Llm {
    error::LlmError error;
    friend bool operator==(const Llm&, const Llm&) = default;
  };
  struct Tool {
    error::ToolError error;
    friend bool operator==(const Tool&, const Tool&) = default;
  };
  struct Config {
    std::string message;
    friend bool operator==(const Config&, const Config&) = default;
  };
  struct Session {
    std::string message;
    friend bool operator==(const Session&, const Session&) = default;
  };
  struct Bus {
    std::string message;
    friend bool operator==(const Bus&, const Bus&) = default;
  };
  struct Serialization {
    std::string message;
    friend bool operator==(const Serialization&, const Serialization&) = default;
  };
  std::variant<Llm, Tool, Config, Session, Bus, Serialization> value;

  std::string display() const;
  std::string to_string() const { return display(); }
  friend bool operator==(const AgentError&, const AgentError&) = default;
};

}  // namespace velm::agent
