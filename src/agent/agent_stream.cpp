/*
 * Drives a streamed agent run as a pull loop over the engine's stream, with all state on the heap
 * so the stream itself can move. The first next() takes the agent's turn lock and builds the
 * RunSession and the engine stream. Each later call forwards one engine token through the plugins,
 * or turns one engine error into an OnError hook call. finish() hands the conversation back at
 * most once. Only a run with no error then reports its token usage to OnComplete and writes the
 * engine and context back into the shared cells.
 */
#include "agent/agent_stream.hpp"

#include "agent/run_session.hpp"
#include "logging/log.hpp"

namespace velm::agent {

namespace {

constexpr std::string_view kTarget = "agent::agent::agentic";

// The token the caller gets in place of the error when an OnError hook aborts the run.
react::llm::StreamToken done_token() { return {react::llm::StreamToken::Done{}}; }

}  // namespace

struct AgentStream::State {
  std::optional<AgentError> failure;  // a build failure, yielded once
  std::optional<StreamParts> parts;
  std::shared_ptr<RunSession> run;
  std::optional<react::ReactStream> engine_stream;
  // The engine's input and output token sums when the run starts; finish() subtracts them so
  // total_tokens counts this run alone.
  std::pair<std::uint64_t, std::uint64_t> usage_before{};
  bool failed = false;  // an error came up: no on_complete, no caching
  // Set by finish() or by the abort path, so the conversation is handed back only once.
  bool finished = false;
  // Once set, next() yields nothing more.
  bool ended = false;

  asio::awaitable<void> start();
  asio::awaitable<void> finish();
  asio::awaitable<std::optional<AgentStreamItem>> next();
};

AgentStream::AgentStream(StreamParts parts) : state_(std::make_unique<State>()) { state_->parts = std::move(parts); }

AgentStream::AgentStream(AgentError failure) : state_(std::make_unique<State>()) { state_->failure = std::move(failure); }

AgentStream::AgentStream(AgentStream&&) noexcept = default;
AgentStream& AgentStream::operator=(AgentStream&&) noexcept = default;
AgentStream::~AgentStream() = default;

asio::awaitable<std::optional<AgentStreamItem>> AgentStream::next() { return state_->next(); }

asio::awaitable<void> AgentStream::State::start() {
  StreamParts& p = *parts;
  // Waits for the agent's turn lock; the lock moves into the RunSession with the conversation.
  auto turn = co_await p.cells->turns().lock();
  run = std::make_shared<RunSession>(p.cells, std::move(turn), content_bytes(p.request.input));
  usage_before = p.engine->usage_sums();
  engine_stream.emplace(p.engine->react_stream(p.persona, p.request, run, p.context));
}

// The run is over: the conversation goes back, and a run without errors reports and caches.
asio::awaitable<void> AgentStream::State::finish() {
  if (finished) co_return;
  finished = true;
  run->hand_back();
  StreamParts& p = *parts;
  // A failed run skips the hook and the caching, but the conversation has already gone back above.
  if (failed) co_return;
  const auto [input, output] = p.engine->usage_sums();
  HookContext context{p.agent_name, {}};
  // For example, sums of 100 in and 40 out at start and 130 in and 55 out now give total_tokens 30
  // + 15 = 45.
  context.set("total_tokens", std::to_string((input - usage_before.first) + (output - usage_before.second)));
  co_await p.hooks.trigger_all(HookEvent::OnComplete, std::move(context));
  {
    // The engine and the context are written back to the cells one after the other, each under its
    // own mutex.
    std::lock_guard engine_lock(p.cells->engine_mutex);
    p.cells->engine = p.engine;
  }
  std::lock_guard context_lock(p.cells->context_mutex);
  p.cells->context = p.context;
}

asio::awaitable<std::optional<AgentStreamItem>> AgentStream::State::next() {
  if (ended) co_return std::nullopt;
  // A stream made from a build failure yields that error once and ends without ever starting a
  // run.
  if (failure) {
    ended = true;
    co_return AgentStreamItem(err(std::move(*failure)));
  }
  // The run starts lazily, at the first poll.
  if (!engine_stream) co_await start();
  StreamParts& p = *parts;
  for (;;) {
    auto item = co_await engine_stream->next();
    // The engine stream has ended: hand the conversation back first, then report the end.
    if (!item) {
      co_await finish();
      ended = true;
      engine_stream.reset();
      co_return std::nullopt;
    }
    if (*item) {
      react::llm::StreamToken token = std::move(**item);
      const bool last = std::holds_alternative<react::llm::StreamToken::Done>(token.value);
      if (last) {
        // The engine ends right after its Done; let it, so the run is complete before the
        // last item goes out.
        while (co_await engine_stream->next()) {
        }
        co_await finish();
      }
      // With no plugins the token passes unchanged; otherwise the plugins may replace it or
      // withhold it, and a withheld token makes the loop read the next engine item.
      if (p.plugins.count() == 0) co_return AgentStreamItem(std::move(token));
      StreamTokenWrapper offered{std::move(token)};
      auto passed = co_await p.plugins.on_stream_token(std::move(offered));
      if (passed) co_return AgentStreamItem(std::move(passed->token));
      continue;
    }
    // An engine error: marking the run failed makes finish() skip OnComplete and the caching.
    failed = true;
    // Whether the caller cancelled decides if the run notes a give-up or this error.
    const bool given_up = co_await cancelled_by_caller();
    if (given_up) run->note_given_up();
    else run->note_failure(item->error());
    const std::string text = item->error().display();
    HookContext context{p.agent_name, {}};
    context.set("error", text);
    const HookDecision decision = co_await p.hooks.trigger(HookEvent::OnError, std::move(context));
    // An Abort ends the stream at once: the conversation goes back here, finished blocks a second
    // hand-back, and the caller sees a Done token instead of the error.
    if (std::holds_alternative<HookDecision::Abort>(decision.value)) {
      finished = true;
      run->hand_back();
      engine_stream.reset();
      ended = true;
      co_return AgentStreamItem(done_token());
    }
    if (const auto* error = std::get_if<HookDecision::Error>(&decision.value)) {
      VELM_WARN(kTarget, "OnError hook error: {}", error->message);
    }
    // Otherwise the error goes out as a Session error with its display text, and the stream stays
    // open for further polls.
    co_return AgentStreamItem(err(AgentError{AgentError::Session{text}}));
  }
}

}  // namespace velm::agent
