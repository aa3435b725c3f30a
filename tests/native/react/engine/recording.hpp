// An application, session and context that write down what the engine did to them.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "react/engine/json_text.hpp"
#include "react/engine/react_app.hpp"
#include "react/engine/react_session.hpp"

namespace velm::react::testing {

// Keeps messages in push order; replace goes through vector::at, so an index not yet pushed throws
// std::out_of_range.
class RecordingSession final : public ReactSession {
 public:
  void push(LlmMessage message) override { messages_.push_back(std::move(message)); }
  void replace(std::size_t index, LlmMessage message) override { messages_.at(index) = std::move(message); }
  std::span<const LlmMessage> messages() const override { return messages_; }

 private:
  std::vector<LlmMessage> messages_;
};

// Keeps tools in the order added and drops any tool whose name is already listed, so the first
// entry for a name wins.
class RecordingContext final : public ReactContext {
 public:
  void add_tool(LlmTool tool) override {
    for (const auto& listed : tools_) {
      if (listed.name == tool.name) return;
    }
    tools_.push_back(std::move(tool));
  }
  std::span<const LlmTool> tools() const override { return tools_; }

 private:
  std::vector<LlmTool> tools_;
};

// Each callback appends one line to `events`; hooks answer what `decisions` holds for their
// name ("before_llm_call", "before_tool_call", "after_tool_result"), else Continue.
class RecordingApp final : public ReActApp {
 public:
  asio::awaitable<HookDecision> before_llm_call(llm::LlmRequest& request) override {
    record("before_llm_call");
    // The request is changed before the decision is returned, so a hook that aborts has still
    // changed the request.
    if (change_request) change_request(request);
    co_return decision("before_llm_call");
  }
  asio::awaitable<void> after_llm_response(llm::LlmResponse&) override {
    record("after_llm_response");
    co_return;
  }
  asio::awaitable<void> after_llm_response_step(const std::string& text, bool had_tool_call) override {
    record("after_llm_response_step " + text + (had_tool_call ? " +tool" : ""));
    co_return;
  }
  asio::awaitable<HookDecision> before_tool_call(const std::string& name, const std::string& call_id,
                                                 Json& args) override {
    record("before_tool_call " + name + " " + call_id + " " + compact_json(args));
    co_return decision("before_tool_call");
  }
  asio::awaitable<HookDecision> after_tool_result(const std::string& name, const std::string& call_id,
                                                  ToolOutcome& result) override {
    // A successful result is written as compact JSON; a failed one is written as "error" followed
    // by the error's display form.
    record("after_tool_result " + name + " " + call_id + " " +
           (result ? compact_json(*result) : "error " + result.error().display()));
    co_return decision("after_tool_result");
  }
  asio::awaitable<void> on_thought(const std::string& text) override {
    record("on_thought " + text);
    co_return;
  }
  asio::awaitable<void> on_final_answer(const std::string& text) override {
    record("on_final_answer " + text);
    co_return;
  }

  // Returns a copy made under the lock, so a test can read the events while the engine's
  // coroutines may still be recording.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // decisions and change_request are read without the mutex, so a test sets them before it starts
  // a run.
  std::map<std::string, HookDecision> decisions;
  std::function<void(llm::LlmRequest&)> change_request;

 private:
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(line));
  }
  HookDecision decision(const std::string& hook) const {
    auto found = decisions.find(hook);
    return found == decisions.end() ? HookDecision{} : found->second;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace velm::react::testing

namespace velm::react::testing {

// One line per message: "user …", "assistant …", "call id name args", "result id content".
inline std::vector<std::string> lines_of(std::span<const LlmMessage> messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) {
    // User content that is not a plain string renders as <parts>.
    if (const auto* user = std::get_if<LlmMessage::User>(&message.value)) {
      const auto* text = std::get_if<std::string>(&user->content.value);
      out.push_back("user " + (text ? *text : std::string("<parts>")));
    } else if (const auto* assistant = std::get_if<LlmMessage::Assistant>(&message.value)) {
      // Content is appended as it is, so an empty reply renders as "assistant " with a trailing
      // space, as the loop tests expect.
      out.push_back("assistant " + assistant->content);
    } else if (const auto* call = std::get_if<LlmMessage::AssistantToolCall>(&message.value)) {
      out.push_back("call " + call->tool_call_id + " " + call->name + " " + compact_json(call->args));
    } else if (const auto* result = std::get_if<LlmMessage::ToolResult>(&message.value)) {
      out.push_back("result " + result->tool_call_id + " " + result->content);
    } else {
      // Any message of none of the four kinds above is taken to be System; std::get throws
      // std::bad_variant_access if it is not.
      out.push_back("system " + std::get<LlmMessage::System>(message.value).content);
    }
  }
  return out;
}

}  // namespace velm::react::testing
