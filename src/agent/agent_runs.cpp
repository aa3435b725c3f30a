// The runs of an agent: blocking, to its final answer, and streamed.
#include <chrono>

#include "agent/agent.hpp"
#include "agent/run_session.hpp"
#include "logging/log.hpp"
#include "react/engine/json_text.hpp"

namespace velm::agent {

namespace {

constexpr std::string_view kTarget = "agent::agent::agentic";
constexpr std::string_view kStoppedByUser = "Execution stopped by user";

// A user's stop arrives as a HookAbort with exactly this message; an abort with any other text
// counts as an ordinary failure.
bool stopped_by_user(const react::ReactError& error) {
  const auto* abort = std::get_if<react::ReactError::HookAbort>(&error.value);
  return abort && abort->message == kStoppedByUser;
}

// After a user stop: the text of the newest assistant message or tool call, or nothing.
std::string last_assistant_text(const AgentSession& session) {
  const auto messages = session.messages();
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (const auto* reply = std::get_if<react::LlmMessage::Assistant>(&it->value)) return reply->content;
    // A tool call has no text of its own, so its arguments stand in, rendered as compact JSON.
    if (const auto* call = std::get_if<react::LlmMessage::AssistantToolCall>(&it->value)) return react::compact_json(call->args);
  }
  return {};
}

}  // namespace

bool Agent::has_cached_engine() const {
  std::lock_guard lock(cells_->engine_mutex);
  return cells_->engine != nullptr;
}

react::llm::LlmRequest Agent::run_request(react::Content task) const {
  react::llm::LlmRequest request;
  request.input = std::move(task);
  request.model = config_.model;
  request.temperature = config_.temperature;
  // A configured 0 counts as not set: the service's own limit applies.
  if (config_.max_tokens && *config_.max_tokens > 0) request.max_tokens = config_.max_tokens;
  request.api_mode = config_.api_mode == "responses";
  if (config_.reasoning_effort) request.reasoning_effort = react::llm::reasoning_effort_from_str(*config_.reasoning_effort);
  return request;
}

// Takes both cached parts or neither: if only one is present it stays and empty pointers come
// back. Locks engine first, then context, as AgentCells requires.
std::pair<std::shared_ptr<react::ReActEngine>, std::shared_ptr<AgentReactContext>> Agent::take_cached() const {
  std::lock_guard engine_lock(cells_->engine_mutex);
  std::lock_guard context_lock(cells_->context_mutex);
  if (!cells_->engine || !cells_->context) return {};
  return {std::move(cells_->engine), std::move(cells_->context)};
}

Result<std::pair<std::shared_ptr<react::ReActEngine>, std::shared_ptr<AgentReactContext>>, AgentError>
Agent::engine_for_run() const {
  // Taking moves the parts out of the cells, so a run that fails leaves nothing cached and the
  // next run builds afresh.
  auto cached = take_cached();
  if (cached.first) return cached;
  auto engine = build_react_engine();
  if (!engine) return err(std::move(engine).error());
  return std::pair{std::move(*engine), std::make_shared<AgentReactContext>(prepare_context())};
}

asio::awaitable<Result<std::string, AgentError>> Agent::react(react::Content task) const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::shared_ptr<AgentCells> cells = cells_;
  // Runs on one agent object wait here in the order they asked; the turn is then moved into the
  // RunSession below.
  auto turn = co_await cells->turns().lock();
  auto parts = engine_for_run();
  // A failed build returns before any RunSession exists, releasing the turn without touching the
  // conversation.
  if (!parts) co_return err(std::move(parts).error());
  auto [engine, context] = std::move(*parts);

  RunSession run(cells, std::move(turn), content_bytes(task));
  // The engine's counters keep growing across cached runs, so this run's usage is the difference
  // of snapshots, e.g. 1200 input tokens before and 1750 after give 550.
  const auto usage_before = engine->usage_sums();
  const std::uint64_t tools_before = engine->tool_call_count();
  std::optional<std::string> persona = config_.system_prompt;  // present even when empty
  react::llm::LlmRequest request = run_request(std::move(task));
  const Clock::time_point engine_start = Clock::now();
  auto answer = co_await engine->react(std::move(persona), std::move(request), run, *context);
  const Clock::duration engine_time = Clock::now() - engine_start;
  // A user's stop answers with the run's last text, which the conversation keeps.
  const bool given_up = co_await cancelled_by_caller();
  // A run its caller cancelled is recorded as given up even when the engine answered; a user's
  // stop is recorded as neither given up nor a failure.
  if (given_up) run.note_given_up();
  else if (!answer && !stopped_by_user(answer.error())) run.note_failure(answer.error());
  run.hand_back();

  if (answer) {
    const auto [input_sum, output_sum] = engine->usage_sums();
    const std::uint64_t input = input_sum - usage_before.first;
    const std::uint64_t output = output_sum - usage_before.second;
    const std::uint64_t tool_calls = engine->tool_call_count() - tools_before;
    {
      // Only a successful run leaves its engine and context in the cells for the next run, taking
      // both locks in the required order.
      std::lock_guard engine_lock(cells->engine_mutex);
      std::lock_guard context_lock(cells->context_mutex);
      cells->engine = std::move(engine);
      cells->context = std::move(context);
    }
    // The first duration starts before the turn was awaited, so it includes time queued behind
    // other runs; the second covers the engine alone.
    metrics_->record_call(Clock::now() - start, engine_time, input, output);
    if (tool_calls > 0) metrics_->record_tool_calls(tool_calls);
    HookContext message{config_.name, {}};
    co_await hooks_.trigger_all(HookEvent::OnMessage, std::move(message));
    HookContext complete{config_.name, {}};
    // This run's tokens only, e.g. 550 input plus 200 output give "750".
    complete.set("total_tokens", std::to_string(input + output));
    co_await hooks_.trigger_all(HookEvent::OnComplete, std::move(complete));
    co_return std::move(*answer);
  }

  const react::ReactError& failure = answer.error();
  // A user's stop returns successfully with the newest assistant text, or an empty string when
  // there is none, and records no error metric and fires no OnError hook.
  if (stopped_by_user(failure)) {
    co_return with_session([](const AgentSession& session) { return last_assistant_text(session); });
  }
  metrics_->record_llm_error();
  const std::string text = failure.display();
  HookContext context_data{config_.name, {}};
  context_data.set("error", text);
  // Abort turns the failure into a successful reply with a fixed text; an Error decision is only
  // logged and the failure still returns, as it does for any other decision.
  const HookDecision decision = co_await hooks_.trigger(HookEvent::OnError, std::move(context_data));
  if (std::holds_alternative<HookDecision::Abort>(decision.value)) co_return std::string("LLM call aborted by hook");
  if (const auto* error = std::get_if<HookDecision::Error>(&decision.value)) {
    VELM_WARN(kTarget, "OnError hook error: {}", error->message);
  }
  // Every engine failure that reaches here surfaces as a Session error wrapping the engine's text,
  // not as an Llm or Tool error.
  co_return err(AgentError{AgentError::Session{"ReAct run error: " + text}});
}

AgentStream Agent::stream(std::string task) const { return stream(react::Content{std::move(task)}); }

AgentStream Agent::stream(react::Content task) const {
  // The engine and the context are taken one after the other, each on its own lock, so a cached
  // engine can be paired with a freshly prepared context; no turn is awaited here, and the cells
  // stay empty until a later run stores parts again.
  std::shared_ptr<react::ReActEngine> engine;
  {
    std::lock_guard lock(cells_->engine_mutex);
    engine = std::move(cells_->engine);
  }
  if (!engine) {
    auto built = build_react_engine();
    // A failed build yields a stream that carries only the error.
    if (!built) return AgentStream(std::move(built).error());
    engine = std::move(*built);
  }
  std::shared_ptr<AgentReactContext> context;
  {
    std::lock_guard lock(cells_->context_mutex);
    context = std::move(cells_->context);
  }
  if (!context) context = std::make_shared<AgentReactContext>(prepare_context());
  // The stream gets the cells, hooks and plugins as shared handles and its own request and
  // persona, so it can run after this call returns.
  return AgentStream(StreamParts{cells_, std::move(engine), std::move(context), hooks_, plugins_, config_.name,
                                 run_request(std::move(task)), config_.system_prompt});
}

}  // namespace velm::agent
