// The application around the engine: hooks awaited at fixed points of every run. The agent
// runtime's application runs its plugins and hooks here; `QuietReActApp` lets everything pass.
#pragma once

#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "react/error.hpp"
#include "react/llm/llm_request.hpp"
#include "react/llm/llm_response.hpp"

namespace velm::react {

namespace asio = boost::asio;

struct HookDecision {
  struct Continue {
    friend bool operator==(const Continue&, const Continue&) = default;
  };
  struct Abort {
    friend bool operator==(const Abort&, const Abort&) = default;
  };
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  std::variant<Continue, Abort, Error> value;
  friend bool operator==(const HookDecision&, const HookDecision&) = default;
};

// What a tool call gave: its value, or the failure the model will be shown.
using ToolOutcome = Result<Json, ReactError>;

class ReActApp {
 public:
  virtual ~ReActApp() = default;

  // Top of every step; may change the request, which later steps keep.
  virtual asio::awaitable<HookDecision> before_llm_call(llm::LlmRequest& request) = 0;
  // Blocking loop, after every successful LLM call; may replace the reply.
  virtual asio::awaitable<void> after_llm_response(llm::LlmResponse& response) = 0;
  // Streaming loop, at the end of every reply.
  virtual asio::awaitable<void> after_llm_response_step(const std::string& text, bool had_tool_call) = 0;
  // May change the arguments the tool gets, and the result the model is shown.
  virtual asio::awaitable<HookDecision> before_tool_call(const std::string& name, const std::string& call_id,
                                                         Json& args) = 0;
  virtual asio::awaitable<HookDecision> after_tool_result(const std::string& name, const std::string& call_id,
                                                          ToolOutcome& result) = 0;
  virtual asio::awaitable<void> on_thought(const std::string& text) = 0;
  virtual asio::awaitable<void> on_final_answer(const std::string& text) = 0;
};

// The application an engine gets when its builder was given none.
class QuietReActApp : public ReActApp {
 public:
  asio::awaitable<HookDecision> before_llm_call(llm::LlmRequest&) override { co_return HookDecision{}; }
  asio::awaitable<void> after_llm_response(llm::LlmResponse&) override { co_return; }
  asio::awaitable<void> after_llm_response_step(const std::string&, bool) override { co_return; }
  asio::awaitable<HookDecision> before_tool_call(const std::string&, const std::string&, Json&) override {
    co_return HookDecision{};
  }
  asio::awaitable<HookDecision> after_tool_result(const std::string&, const std::string&, ToolOutcome&) override {
    co_return HookDecision{};
  }
  asio::awaitable<void> on_thought(const std::string&) override { co_return; }
  asio::awaitable<void> on_final_answer(const std::string&) override { co_return; }
};

}  // namespace velm::react

namespace velm::react {

// Continue lets the run go on; Abort fails it with the given text, Error with the hook's own.
inline Result<void, ReactError> hook_verdict(const HookDecision& decision, std::string_view abort_text) {
  if (std::holds_alternative<HookDecision::Continue>(decision.value)) return {};
  if (const auto* error = std::get_if<HookDecision::Error>(&decision.value)) {
    return err(ReactError{ReactError::HookAbort{error->message}});
  }
  return err(ReactError{ReactError::HookAbort{std::string(abort_text)}});
}

}  // namespace velm::react
