// Hooks and plugins for the agent tests: scripted answers, and a record of what they saw.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/hooks.hpp"
#include "agent/plugins.hpp"
#include "http/run_async.hpp"

namespace velm::agent::testing {

using http::testing::run_async;

// Lets run_async wait for an operation without a result.
inline asio::awaitable<bool> finished(asio::awaitable<void> operation) {
  co_await std::move(operation);
  // Reached only after the operation completes; an exception from it propagates instead of this
  // value.
  co_return true;
}

// An append-only list of hook lines, shared by the hooks and the test and guarded by a mutex.
// lines() returns a copy, so a test can read while a run may still be appending.
class Journal {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Mutable so the const lines() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Answers with a fixed decision, or throws when `throws` is set; records "label event k=v ...".
class ScriptedHook final : public AgentHook {
 public:
  ScriptedHook(std::string label, HookDecision answer, std::shared_ptr<Journal> journal, bool throws = false)
      : label_(std::move(label)), answer_(std::move(answer)), journal_(std::move(journal)), throws_(throws) {}

  // The line is recorded before the throw check, so a throwing hook still leaves its entry. The
  // k=v pairs follow the order the context's data container yields them in, which is the order the
  // tests' expected strings assume.
  asio::awaitable<HookDecision> on_event(HookEvent event, const HookContext& context) override {
    std::string line = label_ + " " + std::string(to_string(event));
    for (const auto& [key, value] : context.data) line += " " + key + "=" + value;
    journal_->add(std::move(line));
    if (throws_) throw std::runtime_error("hook failure");
    co_return answer_;
  }

 private:
  std::string label_;
  HookDecision answer_;
  std::shared_ptr<Journal> journal_;
  bool throws_;
};

// Every operation passes its value through `edit` functions when given, else unchanged.
class EditingPlugin final : public AgentPlugin {
 public:
  explicit EditingPlugin(std::string name) : name_(std::move(name)) {}

  // An edit function left empty passes its value through. Returning nullopt drops the value, as
  // the token test does.
  std::function<std::optional<LlmRequestWrapper>(LlmRequestWrapper)> request;
  std::function<std::optional<LlmResponseWrapper>(LlmResponseWrapper)> response;
  std::function<std::optional<ToolCallWrapper>(ToolCallWrapper)> tool_call;
  std::function<std::optional<ToolResultWrapper>(ToolResultWrapper)> tool_result;
  std::function<std::optional<StreamTokenWrapper>(StreamTokenWrapper)> token;
  // Counts every call to any of the five hooks, whether an edit was set or not.
  int calls = 0;

  std::string name() const override { return name_; }
  asio::awaitable<std::optional<LlmRequestWrapper>> on_llm_request(LlmRequestWrapper v) override {
    co_return apply(request, std::move(v));
  }
  asio::awaitable<std::optional<LlmResponseWrapper>> on_llm_response(LlmResponseWrapper v) override {
    co_return apply(response, std::move(v));
  }
  asio::awaitable<std::optional<ToolCallWrapper>> on_tool_call(ToolCallWrapper v) override {
    co_return apply(tool_call, std::move(v));
  }
  asio::awaitable<std::optional<ToolResultWrapper>> on_tool_result(ToolResultWrapper v) override {
    co_return apply(tool_result, std::move(v));
  }
  asio::awaitable<std::optional<StreamTokenWrapper>> on_stream_token(StreamTokenWrapper v) override {
    co_return apply(token, std::move(v));
  }

 private:
  template <class F, class W>
  std::optional<W> apply(const F& edit, W value) {
    ++calls;
    // The value is moved either into the edit or into the returned optional, never both.
    return edit ? edit(std::move(value)) : std::optional<W>(std::move(value));
  }
  std::string name_;
};

}  // namespace velm::agent::testing
