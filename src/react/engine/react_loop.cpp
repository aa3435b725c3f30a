// The blocking ReAct loop: one LLM call per step, the reply's tool calls in order, and the
// final answer from the first reply that asks for no tool.
#include <fmt/format.h>

#include "react/engine/engine.hpp"
#include "react/engine/final_answer.hpp"
#include "react/engine/run_task.hpp"

namespace velm::react {

// Carries one blocking run for ReActEngine::react. It keeps the request by value so that hooks can
// change it from step to step. It keeps the latest thought so that a run ending without a fresh
// answer can still answer with that thought.
class BlockingRun {
 public:
  BlockingRun(ReActEngine& engine, std::optional<std::string> persona, llm::LlmRequest request, ReactSession& session,
              ReactContext& context)
      : engine_(engine), persona_(std::move(persona)), request_(std::move(request)), session_(session), context_(context) {}

  asio::awaitable<Result<std::string, ReactError>> run(CallWatch& watch);

 private:
  // The final answer, or nothing when the next step should follow.
  using StepEnd = Result<std::optional<std::string>, ReactError>;

  // Runs the tool calls of each choice in order. A choice reached before any tool call ends the
  // run with an answer; otherwise the next step follows.
  asio::awaitable<StepEnd> read_chat(const llm::chat::ChatCompletionResponse& reply);
  // Runs every function-call item in order and gathers the output text of message items. Any tool
  // call means another step; otherwise the gathered text becomes the answer.
  asio::awaitable<StepEnd> read_responses(const llm::responses::ResponsesResponse& reply);
  // Runs one tool call; an error from the engine's tool step ends the whole run.
  asio::awaitable<Result<void, ReactError>> tool_call(std::string call_id, std::string name, const std::string& args_text);
  // Tells the application hook and telemetry about the answer, then hands the answer back
  // unchanged.
  asio::awaitable<std::string> final_answer(std::string answer);

  ReActEngine& engine_;
  std::optional<std::string> persona_;
  llm::LlmRequest request_;
  ReactSession& session_;
  ReactContext& context_;
  // Latest thought text. It becomes the answer when a reply has no text of its own or when the
  // step bound is reached.
  std::string last_text_;
};

asio::awaitable<Result<std::string, ReactError>> ReActEngine::react(std::optional<std::string> persona,
                                                                   llm::LlmRequest request, ReactSession& session,
                                                                   ReactContext& context) {
  // The model is stored in the engine's parts, so a model named by the request also applies to
  // later runs of this engine.
  if (!request.model.empty()) parts_.model = request.model;
  // Every run offers load_skill; a context that already has a tool of that name keeps its own.
  context.add_tool(load_skill_tool());
  BlockingRun run(*this, std::move(persona), std::move(request), session, context);
  // The whole loop runs inside CallWatch::run with the engine's clock and timeout, and the watch
  // is passed on to each LLM call.
  auto steps = [&run](CallWatch& watch) { return run.run(watch); };
  co_return co_await CallWatch::run<Result<std::string, ReactError>>(parts_.clock, parts_.timeout, std::move(steps));
}

asio::awaitable<Result<std::string, ReactError>> BlockingRun::run(CallWatch& watch) {
  // Clears a stop left over from an earlier run, so only a stop requested during this run ends it.
  engine_.stop_requested_.store(false);
  last_text_.clear();
  // The task message is appended once; follow() below rewrites that message in place instead of
  // appending again.
  RunTask task = RunTask::push(session_, request_.input);
  // Each step is one LLM call. After max_steps steps without a final answer, the loop leaves and
  // answers with the last thought.
  for (std::size_t step = 0; step < engine_.parts_.max_steps; ++step) {
    if (engine_.stop_requested_.load()) co_return err(ReactError{ReactError::HookAbort{"Execution stopped by user"}});
    // Checked before each call: Continue goes on, Abort ends the run with this text, and Error
    // ends it with the hook's own message.
    if (auto go = hook_verdict(co_await engine_.parts_.app->before_llm_call(request_), "before_llm_call aborted"); !go) {
      co_return err(std::move(go).error());
    }
    // Placed after the hook, so the session's first user message carries any input the hook
    // rewrote.
    task.follow(session_, request_.input);
    auto reply = co_await engine_.call_llm(persona_, request_, session_, context_, watch);
    if (!reply) co_return err(std::move(reply).error());
    co_await engine_.parts_.app->after_llm_response(*reply);
    StepEnd end = std::optional<std::string>();
    // Alternative 0 is a chat completion; anything else is a Responses reply.
    if (const auto* chat = std::get_if<0>(&reply->value)) {
      end = co_await read_chat(*chat);
    } else {
      end = co_await read_responses(std::get<1>(reply->value));
    }
    if (!end) co_return err(std::move(end).error());
    // A filled optional is the final answer; an empty one means tool results wait for the next
    // step.
    if (*end) co_return std::move(**end);
  }
  engine_.warn_step_bound();
  // The last thought, empty if no reply had text, closes the conversation and becomes the answer.
  session_.push({LlmMessage::Assistant{last_text_}});
  co_return co_await final_answer(last_text_);
}

asio::awaitable<BlockingRun::StepEnd> BlockingRun::read_chat(const llm::chat::ChatCompletionResponse& reply) {
  bool had_tool_call = false;
  for (const auto& choice : reply.choices) {
    const auto& message = choice.message;
    if (message.tool_calls) {
      for (const auto& call : *message.tool_calls) {
        had_tool_call = true;
        auto done = co_await tool_call(call.id, call.function.name.value_or(""), call.function.arguments.value_or(""));
        if (!done) co_return err(std::move(done).error());
      }
    }
    // Text in a choice with no tool call so far is a thought: the answer is extracted from it,
    // while the session gets the raw content.
    if (!had_tool_call && message.content && !message.content->empty()) {
      last_text_ = extract_final_answer(*message.content);
      co_await engine_.parts_.app->on_thought(last_text_);
      session_.push({LlmMessage::Assistant{*message.content}});
    }
    // Whatever the finish reason, tool results are answered by a next step; a choice
    // without tool calls ends the run.
    if (had_tool_call) continue;
    // A choice without tool calls and without text still ends the run, and the previous thought is
    // the answer.
    session_.push({LlmMessage::Assistant{last_text_}});
    co_return co_await final_answer(last_text_);
  }
  // Reached after tool calls ran, or when the reply has no choices; either way the loop goes on to
  // the next step.
  co_return std::optional<std::string>();
}

asio::awaitable<BlockingRun::StepEnd> BlockingRun::read_responses(const llm::responses::ResponsesResponse& reply) {
  using llm::responses::ResponsesContentPart;
  using llm::responses::ResponsesItem;
  bool had_tool_call = false;
  std::string text;
  // Items are handled in the order the model gave them, so each tool runs as soon as its item is
  // reached.
  for (const auto& item : reply.output) {
    if (const auto* call = std::get_if<ResponsesItem::FunctionCall>(&item.value)) {
      had_tool_call = true;
      auto done = co_await tool_call(call->call_id, call->name, call->arguments);
      if (!done) co_return err(std::move(done).error());
    } else if (const auto* message = std::get_if<ResponsesItem::Message>(&item.value)) {
      for (const auto& part : message->content) {
        if (const auto* out = std::get_if<ResponsesContentPart::OutputText>(&part.value)) text += out->text;
      }
    }
  }
  if (had_tool_call) co_return std::optional<std::string>();
  // A reply with neither tool calls nor text ends the run with the previous thought and adds
  // nothing to the session.
  if (text.empty()) co_return co_await final_answer(last_text_);
  // Text from all message parts is joined, then trimmed, then reduced to the answer.
  last_text_ = extract_final_answer(trim_white_space(text));
  co_await engine_.parts_.app->on_thought(last_text_);
  session_.push({LlmMessage::Assistant{last_text_}});
  co_return co_await final_answer(last_text_);
}

asio::awaitable<Result<void, ReactError>> BlockingRun::tool_call(std::string call_id, std::string name,
                                                                 const std::string& args_text) {
  // Argument text that fails to parse is not an error: it becomes an empty object, so the lookup
  // or the tool sees no arguments.
  Json args = Json::parse(args_text, nullptr, false);
  if (args.is_discarded()) args = Json::object();
  // A load_skill call for a skill still fresh in the cache is answered here without the tool step.
  // The call and a result holding the cached instructions go into the session as if the tool had
  // run.
  if (name == "load_skill") {
    const std::string skill = requested_skill_name(args);
    if (auto cached = engine_.parts_.skill_cache.get(skill)) {
      session_.push({LlmMessage::AssistantToolCall{call_id, name, std::move(args)}});
      session_.push({LlmMessage::ToolResult{
          std::move(call_id),
          fmt::format("Skill '{}' is already loaded. DO NOT call load_skill again. Use the skill instructions below to "
                      "answer the user's question directly.\n\nskill_dir: {}\n\n{}",
                      skill, cached->skill_dir, cached->instructions)}});
      co_return Result<void, ReactError>{};
    }
  }
  // Built apart: a braced temporary inside a co_await expression is destroyed twice by g++ 12.
  ToolCallRequest call{std::move(call_id), std::move(name), std::move(args)};
  // No set of loaded skills is handed to the tool step, unlike in the streaming loop.
  co_return co_await engine_.tool_step(std::move(call), session_, nullptr);
}

asio::awaitable<std::string> BlockingRun::final_answer(std::string answer) {
  // The hook sees the answer before telemetry does, and neither of them can change it.
  co_await engine_.parts_.app->on_final_answer(answer);
  engine_.parts_.telemetry.emit({TelemetryEvent::FinalAnswer{answer}});
  co_return answer;
}

}  // namespace velm::react
