// The blocking ReAct loop against a client that answers at once: 10,000 runs of three steps
// (two calls of a trivial tool, then the answer). Prints the engine's time per step and the
// memory one built engine holds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "common/runtime.hpp"
#include "instant_reply.hpp"
#include "live_heap.hpp"
#include "react/engine/engine_builder.hpp"

namespace {

using namespace velm;
using namespace velm::react;
namespace oc = llm::chat;

// 10,000 runs of 3 steps gives 30,000 steps in the timed figure.
constexpr int kRuns = 10'000;
constexpr int kStepsPerRun = 3;
// Engines built and held together when measuring heap per engine.
constexpr int kEngines = 1'000;


// Hands out copies of three ready replies in turn.
class InstantLlm final : public llm::LlmClient {
 public:
  // Two noop calls, c1 and c2, followed by the answer "done": exactly three replies, matching
  // kStepsPerRun.
  InstantLlm()
      : replies_{bench::instant_reply(std::nullopt, oc::ToolCall{"c1", "function", {"noop", R"({"n":1})"}}),
                 bench::instant_reply(std::nullopt, oc::ToolCall{"c2", "function", {"noop", R"({"n":2})"}}),
                 bench::instant_reply("Final Answer: done", std::nullopt)} {}

  asio::awaitable<Result<llm::LlmResponse, LlmError>> complete(std::optional<std::string>, llm::LlmRequest,
                                                               const ReactSession&, const ReactContext&) override {
    // Each run takes exactly three replies, so next_ reaching 3 wraps to 0 and the next run starts
    // at the first call again.
    co_return replies_[next_++ % replies_.size()];
  }
  asio::awaitable<Result<llm::TokenStream, LlmError>> stream_complete(std::optional<std::string>, llm::LlmRequest,
                                                                     const ReactSession&,
                                                                     const ReactContext&) override {
    co_return err(LlmError{LlmError::Other{"not streamed here"}});
  }
  std::string provider_name() const override { return "instant"; }

 private:
  std::vector<llm::LlmResponse> replies_;
  std::size_t next_ = 0;
};

// A plain in-memory history; replace throws std::out_of_range on an index past the end.
class Session final : public ReactSession {
 public:
  void push(LlmMessage message) override { messages_.push_back(std::move(message)); }
  void replace(std::size_t index, LlmMessage message) override { messages_.at(index) = std::move(message); }
  std::span<const LlmMessage> messages() const override { return messages_; }

 private:
  std::vector<LlmMessage> messages_;
};

class Context final : public ReactContext {
 public:
  // Only the first tool offered is kept, and any later ones are dropped.
  void add_tool(LlmTool tool) override {
    if (tools_.empty()) tools_.push_back(std::move(tool));
  }
  std::span<const LlmTool> tools() const override { return tools_; }

 private:
  std::vector<LlmTool> tools_;
};

// The engine is built with the instant client, the model name and the one noop tool, and is moved
// out of build()'s result into the returned shared_ptr.
std::shared_ptr<ReActEngine> build_engine() {
  ReActEngineBuilder builder;
  builder.llm(std::make_unique<InstantLlm>())
      .model("bench")
      .tool(std::make_shared<FnTool>("noop", "does nothing", [](const Json&) { return Json("ok"); }));
  return std::move(*builder.build());
}

// One request is reused for every run, while each run gets a fresh session and context so that no
// history carries over.
asio::awaitable<int> run_all(std::shared_ptr<ReActEngine> engine) {
  int answered = 0;
  llm::LlmRequest request;
  request.input = Content{std::string("task")};
  for (int i = 0; i < kRuns; ++i) {
    Session session;
    Context context;
    auto answer = co_await engine->react(std::nullopt, request, session, context);
    answered += answer && *answer == "done";
  }
  co_return answered;
}

}  // namespace

int main() {
  auto engine = build_engine();
  std::promise<int> finished;
  auto answered = finished.get_future();
  const auto start = std::chrono::steady_clock::now();
  // If run_all throws, the handler gets 0, and the check below reports the failure.
  asio::co_spawn(Runtime::instance().make_strand(), run_all(engine),
                 [&](std::exception_ptr, int n) { finished.set_value(n); });
  const int done = answered.get();
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  if (done != kRuns) {
    std::printf("only %d of %d runs answered\n", done, kRuns);
    return 1;
  }

  // Built after the timing, with the vector reserved before the baseline, so only the engines' own
  // allocations count.
  std::vector<std::shared_ptr<ReActEngine>> engines;
  engines.reserve(kEngines);
  const long long before = velm::bench::live_heap_bytes();
  for (int i = 0; i < kEngines; ++i) engines.push_back(build_engine());
  const double per_engine = static_cast<double>(velm::bench::live_heap_bytes() - before) / kEngines;

  std::printf("runs: %d x %d steps, one trivial tool call in each of the first two\n", kRuns, kStepsPerRun);
  // For example, 150,000 µs over 30,000 steps is 5.00 µs per step.
  std::printf("engine time per step: %.2f us (goal < 20 us)\n", spent.count() / (kRuns * kStepsPerRun));
  std::printf("memory per engine: %.0f bytes = %.2f KiB (goal < 16 KiB)\n", per_engine, per_engine / 1024);
  return 0;
}
