// An engine over a scripted client, a recording application, session and context, and a
// clock the test moves by hand.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bus/run_task.hpp"
#include "log_capture.hpp"
#include "manual_clock.hpp"
#include "react/engine/engine_builder.hpp"
#include "recording.hpp"
#include "scripted_llm.hpp"

namespace velm::react::testing {

using bus::run_task;
using bus::spawn_task;

inline llm::LlmRequest request_for(std::string task) {
  llm::LlmRequest request;
  request.input = Content{std::move(task)};
  return request;
}

inline asio::awaitable<std::vector<ReactStreamItem>> collect(ReactStream stream) {
  std::vector<ReactStreamItem> items;
  while (auto item = co_await stream.next()) items.push_back(std::move(*item));
  co_return items;
}

struct Rig {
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
  std::future<Result<std::string, ReactError>> start(std::string task = "task") {
    return spawn_task(engine->react(std::nullopt, request_for(std::move(task)), *session, *context));
  }
  std::vector<ReactStreamItem> stream(std::string task = "task") {
    return run_task(collect(engine->react_stream(std::nullopt, request_for(std::move(task)), session, context)));
  }

  std::span<const LlmMessage> messages() const { return session->messages(); }

  LogCapture log;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<Script> script;
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
  std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>();
  std::shared_ptr<ReActEngine> engine;
};

}  // namespace velm::react::testing
