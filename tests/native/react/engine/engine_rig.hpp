// An engine over a scripted client, a recording application, session and context, and a
// clock the test moves by hand.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "bus/run_task.hpp"
#include "log_capture.hpp"
#include "manual_clock.hpp"
#include "react/engine/engine_builder.hpp"
#include "recording.hpp"
#include "scripted_llm.hpp"

namespace velm::react::testing {

using bus::run_task;
using bus::spawn_task;

// Only the input is set; the model and every other field keep their defaults.
inline llm::LlmRequest request_for(std::string task) {
  llm::LlmRequest request;
  request.input = Content{std::move(task)};
  return request;
}

// Drains the stream until next() yields nothing, keeping errors as items.
inline asio::awaitable<std::vector<ReactStreamItem>> collect(ReactStream stream) {
  std::vector<ReactStreamItem> items;
  while (auto item = co_await stream.next()) items.push_back(std::move(*item));
  co_return items;
}

// A blocking run that the test cancels as a caller that gives up would.
struct CancellableRun {
  asio::strand<asio::io_context::executor_type> strand = Runtime::instance().make_strand();
  // Because the signal is used only on this strand, cancel() posts the emit there.
  asio::cancellation_signal signal;  // on the strand only
  std::promise<bool> promise;        // true when the run ended by throwing
  // ended becomes ready from the completion handler bound in start_cancellable.
  std::future<bool> ended = promise.get_future();

  void cancel() {
    asio::post(strand, [this] { signal.emit(asio::cancellation_type::terminal); });
  }
};

struct Rig {
  // One ManualClock is shared by ScriptedLlm and the engine, so clock advances in the test drive
  // the client's delays and the engine's timers together. configure runs after the defaults, so it
  // can replace any of them.
  explicit Rig(std::vector<Step> steps, const std::function<void(ReActEngineBuilder&)>& configure = {},
               std::shared_ptr<ManualClock> shared_clock = std::make_shared<ManualClock>())
      : clock(std::move(shared_clock)), script(std::make_shared<Script>(std::move(steps))) {
    ReActEngineBuilder builder;
    builder.llm(std::make_unique<ScriptedLlm>(script, clock)).app(app).clock(clock);
    if (configure) configure(builder);
    auto built = builder.build();
    EXPECT_TRUE(built);
    engine = std::move(*built);
  }

  Result<std::string, ReactError> run(std::string task = "task") {
    return run_task(engine->react(std::nullopt, request_for(std::move(task)), *session, *context));
  }
  // Returns at once, for tests that must advance the clock while the run waits.
  std::future<Result<std::string, ReactError>> start(std::string task = "task") {
    return spawn_task(engine->react(std::nullopt, request_for(std::move(task)), *session, *context));
  }
  std::shared_ptr<CancellableRun> start_cancellable(std::string task = "task") {
    auto run = std::make_shared<CancellableRun>();
    auto react = engine->react(std::nullopt, request_for(std::move(task)), *session, *context);
    auto ended = [run](std::exception_ptr e, const std::optional<Result<std::string, ReactError>>&) {
      run->promise.set_value(e != nullptr);
    };
    // Binding the signal's slot to the completion handler lets cancel() deliver terminal
    // cancellation into the react coroutine.
    asio::co_spawn(run->strand, as_optional(std::move(react)), asio::bind_cancellation_slot(run->signal.slot(), ended));
    return run;
  }
  std::vector<ReactStreamItem> stream(std::string task = "task") {
    return run_task(collect(engine->react_stream(std::nullopt, request_for(std::move(task)), session, context)));
  }

  std::span<const LlmMessage> messages() const { return session->messages(); }

  // Declared first, so it is already capturing when the constructor's builder logs.
  LogCapture log;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<Script> script;
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
  std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>();
  std::shared_ptr<ReActEngine> engine;
};

}  // namespace velm::react::testing
