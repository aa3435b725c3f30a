// Runs the ReAct method for one agent: ask the LLM for the next step, run the tools the reply
// calls for, feed the results back through the session, stop at a final answer. Blocking runs
// go through `react`, streamed ones through `react_stream`. One run at a time per engine;
// the stop flag, the counters and the running calls may be touched from other tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "react/engine/call_watch.hpp"
#include "react/engine/clock.hpp"
#include "react/engine/react_app.hpp"
#include "react/engine/react_session.hpp"
#include "react/engine/react_stream.hpp"
#include "react/engine/resilience.hpp"
#include "react/engine/skill_cache.hpp"
#include "react/engine/telemetry.hpp"
#include "react/engine/tool_registry.hpp"
#include "react/engine/tool_run_manager.hpp"
#include "react/error.hpp"
#include "react/llm/llm_client.hpp"

namespace velm::react {

// Token counts of the latest reply that carried usage; overwritten, not summed.
struct TokenUsage {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  std::uint32_t total = 0;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// A tool call as a reply asked for it.
struct ToolCallRequest {
  std::string call_id;
  std::string name;
  Json args;
};

class ReActEngine : public std::enable_shared_from_this<ReActEngine> {
 public:
  ReActEngine(const ReActEngine&) = delete;
  ReActEngine& operator=(const ReActEngine&) = delete;
  ~ReActEngine();

  // Runs the task to its final answer. Messages appended to the session stay there whatever
  // the outcome. The caller keeps the session and context alive until the run completes.
  asio::awaitable<Result<std::string, ReactError>> react(std::optional<std::string> persona, llm::LlmRequest request,
                                                        ReactSession& session, ReactContext& context);

  // The streamed twin of react: clears the stop flag and appends the task to the session now;
  // everything else happens while the caller polls the stream.
  ReactStream react_stream(std::optional<std::string> persona, llm::LlmRequest request,
                           std::shared_ptr<ReactSession> session, std::shared_ptr<ReactContext> context);

  // Puts the call id into the arguments under "__call_id__"; arguments that are no object
  // move under "input".
  static void inject_call_id(Json& args, const std::string& call_id);

  // Runs one tool through the registry; cancellable tools are tracked and announced.
  asio::awaitable<Result<Json, ReactError>> call_tool(const std::string& name, const std::string& call_id,
                                                      const Json& args);

  // Asks the run in progress to stop at the top of its next step.
  void stop() noexcept { stop_requested_.store(true); }

  const std::string& model() const noexcept { return parts_.model; }
  std::uint64_t llm_call_count() const noexcept { return llm_calls_.load(); }
  std::uint64_t tool_call_count() const noexcept { return tool_calls_.load(); }
  TokenUsage usage() const noexcept { return {usage_input_.load(), usage_output_.load(), usage_total_.load()}; }
  // Input and output tokens of every reply with usage since the engine was built; a run's
  // own figures are the difference across it.
  std::pair<std::uint64_t, std::uint64_t> usage_sums() const noexcept { return {sum_input_.load(), sum_output_.load()}; }
  std::size_t max_steps() const noexcept { return parts_.max_steps; }
  std::chrono::seconds timeout() const noexcept { return parts_.timeout; }
  const Telemetry& telemetry() const noexcept { return parts_.telemetry; }
  const std::shared_ptr<ToolRegistry>& tools() const noexcept { return parts_.tools; }
  const std::shared_ptr<ToolRunManager>& tool_runs() const noexcept { return parts_.tool_runs; }
  const SkillCache& skill_cache() const noexcept { return parts_.skill_cache; }
  const std::optional<ReActResilience>& resilience() const noexcept { return parts_.resilience; }

 private:
  friend class ReActEngineBuilder;
  friend class BlockingRun;
  friend class StreamRun;

  // What the builder hands over; runs change only `model`.
  struct Parts {
    std::string model;
    std::shared_ptr<ReActApp> app;
    SkillCache skill_cache;
    std::optional<ReActResilience> resilience;
    std::unique_ptr<llm::LlmClient> llm;
    std::shared_ptr<ToolRegistry> tools;
    std::shared_ptr<ToolRunManager> tool_runs;
    std::unique_ptr<CancellationListener> listener;
    std::size_t max_steps;
    std::chrono::seconds timeout;
    Telemetry telemetry;
    std::shared_ptr<const Clock> clock;
  };
  explicit ReActEngine(Parts parts) : parts_(std::move(parts)) {}

  // One blocking LLM call: resilience, retries and the overall time-out.
  asio::awaitable<Result<llm::LlmResponse, ReactError>> call_llm(const std::optional<std::string>& persona,
                                                                const llm::LlmRequest& request,
                                                                const ReactSession& session,
                                                                const ReactContext& context, CallWatch& watch);
  // `waiting_for_rate_limit` holds while it waits for the rate limiter.
  asio::awaitable<Result<llm::LlmResponse, ReactError>> attempt_llm(const std::optional<std::string>& persona,
                                                                   const llm::LlmRequest& request,
                                                                   const ReactSession& session,
                                                                   const ReactContext& context,
                                                                   bool& waiting_for_rate_limit);
  void record_usage(std::uint32_t input, std::uint32_t output);

  // The tool-call step both loops share. `stream_skills` is the streamed run's own record of
  // loaded skills; without it the step is the blocking loop's.
  struct LoadedSkill {
    std::string instructions;
    std::string skill_dir;
  };
  using LoadedSkills = std::unordered_map<std::string, LoadedSkill>;
  asio::awaitable<Result<void, ReactError>> tool_step(ToolCallRequest call, ReactSession& session,
                                                      LoadedSkills* stream_skills);

  void warn_step_bound() const;

  Parts parts_;

  std::atomic<bool> stop_requested_{false};
  std::atomic<std::uint64_t> llm_calls_{0};
  std::atomic<std::uint64_t> tool_calls_{0};
  std::atomic<std::uint32_t> usage_input_{0};
  std::atomic<std::uint32_t> usage_output_{0};
  std::atomic<std::uint32_t> usage_total_{0};
  std::atomic<std::uint64_t> sum_input_{0};
  std::atomic<std::uint64_t> sum_output_{0};
};

}  // namespace velm::react
