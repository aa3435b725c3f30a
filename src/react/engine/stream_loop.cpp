// The streaming ReAct loop: one streamed LLM call per step, each token handed on as it comes,
// each tool call run as soon as its token arrives. It keeps the blocking loop's step bound,
// and one time limit per LLM call covers opening the stream and every wait for its tokens.
#include <boost/algorithm/string/erase.hpp>

#include "common/uuid.hpp"
#include "react/engine/deadline.hpp"
#include "react/engine/engine.hpp"
#include "react/engine/llm_timeout.hpp"
#include "react/engine/run_task.hpp"

namespace velm::react {

// Carries one streamed run. The engine, session and context are held by shared pointers, so the
// run can outlive the react_stream call that built it. The task message is already pushed when the
// run is made.
class StreamRun {
 public:
  StreamRun(std::shared_ptr<ReActEngine> engine, std::optional<std::string> persona, llm::LlmRequest request,
            std::shared_ptr<ReactSession> session, std::shared_ptr<ReactContext> context, RunTask task)
      : engine_(std::move(engine)),
        persona_(std::move(persona)),
        request_(std::move(request)),
        session_(std::move(session)),
        context_(std::move(context)),
        task_(std::move(task)) {}

  asio::awaitable<void> run(ReactStream::Yield& yield);

 private:
  enum class ReplyEnd { Read, Failed };  // Failed: a terminal error was yielded

  asio::awaitable<Result<llm::TokenStream, ReactError>> open_stream();
  asio::awaitable<ReplyEnd> read_reply(ReactStream::Yield& yield, llm::TokenStream& tokens, Clock::TimePoint deadline,
                                       std::string& text, bool& had_tool_call);
  asio::awaitable<void> finish(ReactStream::Yield& yield, const std::string& answer);

  std::shared_ptr<ReActEngine> engine_;
  std::optional<std::string> persona_;
  llm::LlmRequest request_;
  std::shared_ptr<ReactSession> session_;
  std::shared_ptr<ReactContext> context_;
  RunTask task_;
  // Skills loaded during this run, handed to every tool step.
  ReActEngine::LoadedSkills skills_;
  // True only while open_stream waits on the rate limiter, so a timeout at that moment can be
  // reported with the resilience state.
  bool waiting_for_rate_limit_ = false;
};

namespace {

// Error items are made by functions: a braced temporary inside a co_await expression is
// destroyed twice by g++ 12.
ReactStreamItem timed_out(const ReActResilience* waited_on = nullptr) { return err(llm_timeout(waited_on)); }
ReactStreamItem stopped_by_user() { return err(ReactError{ReactError::HookAbort{"Execution stopped by user"}}); }
ReactStreamItem llm_failure(LlmError error) { return err(ReactError{ReactError::Llm{std::move(error)}}); }

llm::StreamToken done_token() { return {llm::StreamToken::Done{}}; }

// "call_" and a fresh UUID's 32 hexadecimal digits.
std::string fresh_call_id() { return "call_" + boost::algorithm::erase_all_copy(new_uuid_v4(), "-"); }

}  // namespace

ReactStream ReActEngine::react_stream(std::optional<std::string> persona, llm::LlmRequest request,
                                      std::shared_ptr<ReactSession> session, std::shared_ptr<ReactContext> context) {
  // The stop flag is cleared and the task is pushed when the stream is made; the loop itself
  // starts only at the caller's first next().
  stop_requested_.store(false);
  RunTask task = RunTask::push(*session, request.input);
  auto run = std::make_shared<StreamRun>(shared_from_this(), std::move(persona), std::move(request), std::move(session),
                                         std::move(context), std::move(task));
  // The body owns the run through the shared pointer, so the run lives as long as the stream's
  // body does.
  return ReactStream([run](ReactStream::Yield& yield) { return run->run(yield); });
}

asio::awaitable<void> StreamRun::run(ReactStream::Yield& yield) {
  ReActEngine& engine = *engine_;
  context_->add_tool(load_skill_tool());
  std::string last_text;
  for (std::size_t step = 0;; ++step) {
    // The bound is checked at the top of each pass. After max_steps replies with tool calls, the
    // last thought closes the session and becomes the answer.
    if (step >= engine.parts_.max_steps) {
      engine.warn_step_bound();
      session_->push({LlmMessage::Assistant{last_text}});
      co_return co_await finish(yield, last_text);
    }
    if (engine.stop_requested_.load()) {
      // A stop or a hook abort is yielded as an error item, and the run then ends without a done
      // token.
      co_return co_await yield(stopped_by_user());
    }
    if (auto go = hook_verdict(co_await engine.parts_.app->before_llm_call(request_), "before_llm_call aborted"); !go) {
      co_return co_await yield(err(std::move(go).error()));
    }
    // Placed after the hook, so the session's task message follows any input the hook rewrote.
    task_.follow(*session_, request_.input);

    // One deadline per step covers the rate-limit wait, opening the stream and reading its tokens;
    // read_reply moves it on by tool time.
    Clock::TimePoint deadline = Clock::later(engine.parts_.clock->now(), engine.parts_.timeout);
    auto opened = co_await within(*engine.parts_.clock, deadline, open_stream());
    // An empty result is the timeout. The resilience state is named only when the time ran out in
    // the rate-limit wait.
    if (!opened) co_return co_await yield(timed_out(waiting_for_rate_limit_ ? &*engine.parts_.resilience : nullptr));
    if (!*opened) co_return co_await yield(err(std::move(*opened).error()));

    std::string text;
    bool had_tool_call = false;
    // Failed means a terminal error item was already yielded, so this step does nothing more.
    if (co_await read_reply(yield, **opened, deadline, text, had_tool_call) == ReplyEnd::Failed) co_return;

    co_await engine.parts_.app->after_llm_response_step(text, had_tool_call);
    if (!text.empty()) {
      last_text = text;
      co_await engine.parts_.app->on_thought(text);
      // Text that came with tool calls reaches the hooks but is not appended to the session here.
      if (!had_tool_call) session_->push({LlmMessage::Assistant{text}});
    }
    // A reply without tool calls ends the run with its own text, even when that text is empty.
    if (!had_tool_call) co_return co_await finish(yield, text);
  }
}

asio::awaitable<Result<llm::TokenStream, ReactError>> StreamRun::open_stream() {
  ReActEngine& engine = *engine_;
  auto& resilience = engine.parts_.resilience;
  // Without resilience, the stream opens at once and no outcome is recorded.
  if (resilience) {
    waiting_for_rate_limit_ = true;
    auto admitted = co_await resilience->acquire();
    waiting_for_rate_limit_ = false;
    if (!admitted) co_return err(ReactError{ReactError::Resilience{std::move(admitted).error()}});
    if (auto allowed = resilience->check_circuit(); !allowed) {
      co_return err(ReactError{ReactError::Resilience{std::move(allowed).error()}});
    }
  }
  auto opened = co_await engine.parts_.llm->stream_complete(persona_, request_, *session_, *context_);
  // Only opening the stream counts toward the breaker; errors later in the token stream are not
  // recorded there.
  if (resilience) opened ? resilience->record_success() : resilience->record_failure();
  if (!opened) co_return err(ReactError{ReactError::Llm{std::move(opened).error()}});
  co_return std::move(*opened);
}

asio::awaitable<StreamRun::ReplyEnd> StreamRun::read_reply(ReactStream::Yield& yield, llm::TokenStream& tokens,
                                                           Clock::TimePoint deadline, std::string& text,
                                                           bool& had_tool_call) {
  ReActEngine& engine = *engine_;
  const Clock& clock = *engine.parts_.clock;
  for (;;) {
    // Tokens already queued are taken without a timer; an endless flood of them still meets
    // the limit here.
    std::optional<llm::StreamItem> item;
    // The deadline is checked before every token, so a stream past its limit stops even while
    // tokens keep arriving.
    bool in_time = clock.now() < deadline;
    if (in_time && tokens.ready()) {
      item = co_await tokens.next();
    } else if (in_time) {
      auto waited = co_await within(clock, deadline, tokens.next());
      in_time = bool(waited);
      if (waited) item = std::move(*waited);
    }
    if (!in_time) {
      co_await yield(timed_out());
      co_return ReplyEnd::Failed;
    }
    // The token stream ended without a Done token, and the reply counts as read.
    if (!item) co_return ReplyEnd::Read;
    // A stream error is yielded to the caller, yet the reply counts as read, so the step goes on
    // with the text gathered so far.
    if (!*item) {
      co_await yield(llm_failure(std::move(*item).error()));
      co_return ReplyEnd::Read;
    }
    llm::StreamToken& token = **item;
    if (auto* piece = std::get_if<llm::StreamToken::Text>(&token.value)) {
      text += piece->text;
    } else if (auto* usage = std::get_if<llm::StreamToken::Usage>(&token.value)) {
      engine.record_usage(usage->usage.prompt_tokens, usage->usage.completion_tokens);
    } else if (std::holds_alternative<llm::StreamToken::Done>(token.value)) {
      co_return ReplyEnd::Read;
    } else if (auto* call = std::get_if<llm::StreamToken::ToolCall>(&token.value)) {
      had_tool_call = true;
      // A call without an id gets a fresh one, "call_" followed by 32 hexadecimal digits.
      ToolCallRequest request{call->id ? *call->id : fresh_call_id(), call->name, call->args};
      // The caller sees the tool-call token first, and the tool runs only once the caller pulls
      // again.
      co_await yield(std::move(token));
      // Time spent in the tool is not the LLM's: the limit moves on by as much.
      const Clock::TimePoint tool_start = clock.now();
      auto done = co_await engine.tool_step(std::move(request), *session_, &skills_);
      // Example: with a 60 s limit, 10 s already spent and a tool taking 5 s, the deadline moves 5
      // s later, so 50 s remain for the reply.
      deadline = Clock::later(deadline, clock.elapsed_since(tool_start));
      if (!done) {
        co_await yield(err(std::move(done).error()));
        co_return ReplyEnd::Failed;
      }
      // The tool-call token was yielded before the tool ran, so the loop goes straight to the next
      // token.
      continue;
    }
    // Text and usage tokens fall through to here and reach the caller as well; a Stopped token is
    // passed on and ends the reply.
    const bool stopped = std::holds_alternative<llm::StreamToken::Stopped>(token.value);
    co_await yield(std::move(token));
    if (stopped) co_return ReplyEnd::Read;
  }
}

asio::awaitable<void> StreamRun::finish(ReactStream::Yield& yield, const std::string& answer) {
  // The hook and telemetry see the answer before the done token tells the caller the run is over.
  co_await engine_->parts_.app->on_final_answer(answer);
  engine_->parts_.telemetry.emit({TelemetryEvent::FinalAnswer{answer}});
  co_await yield(done_token());
}

}  // namespace velm::react
