// Agents: the time and heap memory of building one (configuration, vendor client, agent, one
// tool), and the engine's time per step through an agent with a hook on every event and one
// plugin, against a client that answers at once. Prints one JSON line; agent_bench.py sets the
// figures beside Agno's, measured in the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "agent/agent.hpp"
#include "agent/build_vendor.hpp"
#include "common/runtime.hpp"
#include "instant_reply.hpp"
#include "live_heap.hpp"

namespace {

using namespace velm;
using namespace velm::agent;
namespace oc = react::llm::chat;

// Agents built and held alive together in main, so that both the build time and the heap growth
// are averaged over this many.
constexpr int kAgents = 10'000;
constexpr int kRuns = 2'000;
// InstantLlm builds kStepsPerRun - 1 tool-call replies and one answer from this value, and
// time_per_step divides by kRuns * kStepsPerRun, so the two must agree.
constexpr int kStepsPerRun = 5;  // four tool calls, then the answer

// A synchronous tool that echoes its "city" argument, e.g. {"city":"Bern"} gives "sunny in Bern",
// and a missing city gives "sunny in ?".
std::shared_ptr<react::Tool> weather_tool() {
  return std::make_shared<react::FnTool>("get_weather", "The weather in a city",
                                         [](const Json& args) { return Json("sunny in " + args.value("city", "?")); });
}

// Everything timed and weighed per agent in main: the configuration, the vendor client that
// build_vendor picks from it, a provider that registers the client under the chosen name, the
// agent and one tool. The index only makes each name distinct.
Agent build_agent(int i) {
  AgentConfig config;
  config.name = "agent-" + std::to_string(i);
  config.model = "gpt-4o";
  config.api_key = "sk-bench";
  auto provider = std::make_shared<react::llm::providers::LlmProvider>();
  auto choice = build_vendor(config);
  provider->register_vendor(choice.name, choice.client);
  Agent agent(std::move(config), std::move(provider));
  (void)agent.try_add_tool(weather_tool());
  return agent;
}

// Tool calls, then the answer, in turn; one run at a time.
class InstantLlm final : public react::llm::LlmClient {
 public:
  // The loop starts at 1, so it builds tool calls c1 to c4, each asking get_weather about Bern,
  // and then appends the one text reply.
  InstantLlm() {
    for (int i = 1; i < kStepsPerRun; ++i) {
      oc::ToolCall call{"c" + std::to_string(i), "function", {"get_weather", R"({"city":"Bern"})"}};
      replies_.push_back(bench::instant_reply(std::nullopt, std::move(call)));
    }
    replies_.push_back(bench::instant_reply("Final Answer: sunny", std::nullopt));
  }
  asio::awaitable<Result<react::llm::LlmResponse, react::LlmError>> complete(std::optional<std::string>,
                                                                            react::llm::LlmRequest,
                                                                            const react::ReactSession&,
                                                                            const react::ReactContext&) override {
    // next_ keeps counting across runs, and the modulo wraps it. Because each run takes exactly
    // five replies, every run starts at the first tool call: after run one next_ is 5, and 5 % 5
    // is 0.
    co_return replies_[next_++ % replies_.size()];
  }
  asio::awaitable<Result<react::llm::TokenStream, react::LlmError>> stream_complete(
      std::optional<std::string>, react::llm::LlmRequest, const react::ReactSession&, const react::ReactContext&) override {
    // Any streamed call fails with an LlmError.
    co_return err(react::LlmError{react::LlmError::Other{"not streamed here"}});
  }
  std::string provider_name() const override { return "instant"; }

 private:
  std::vector<react::llm::LlmResponse> replies_;
  std::size_t next_ = 0;
};

// Answers every event with a default-constructed HookDecision, so hook dispatch is measured with
// no work inside the hook.
class NoopHook final : public AgentHook {
 public:
  asio::awaitable<HookDecision> on_event(HookEvent, const HookContext&) override { co_return HookDecision{}; }
};

// Each interception hands its input back unchanged in an engaged optional.
class PassPlugin final : public AgentPlugin {
 public:
  std::string name() const override { return "pass"; }
  asio::awaitable<std::optional<LlmRequestWrapper>> on_llm_request(LlmRequestWrapper v) override { co_return v; }
  asio::awaitable<std::optional<LlmResponseWrapper>> on_llm_response(LlmResponseWrapper v) override { co_return v; }
  asio::awaitable<std::optional<ToolCallWrapper>> on_tool_call(ToolCallWrapper v) override { co_return v; }
  asio::awaitable<std::optional<ToolResultWrapper>> on_tool_result(ToolResultWrapper v) override { co_return v; }
};

// With observed set, the same agent also gets one hook shared by seven events and the plugin.
// Everything else matches the plain agent, so the difference between the two step times is the
// observation cost.
Agent stepping_agent(bool observed) {
  AgentConfig config;
  config.model = "bench";
  // The section is set explicitly so that its capacity can be raised; left empty, resilience_for
  // in agent.cpp would fall back to RateLimitConfig defaults.
  config.rate_limit = RateLimitConfig{};
  config.rate_limit->capacity = 1'000'000'000;  // the limiter is not what is measured
  auto provider = std::make_shared<react::llm::providers::LlmProvider>();
  // The instant client is the provider's only vendor, registered under the name "openai".
  provider->register_vendor("openai", std::make_shared<InstantLlm>());
  Agent agent(std::move(config), std::move(provider));
  (void)agent.try_add_tool(weather_tool());
  if (observed) {
    auto hook = std::make_shared<NoopHook>();
    // All seven events share a single NoopHook instance.
    for (auto event : {HookEvent::BeforeToolCall, HookEvent::AfterToolCall, HookEvent::BeforeLlmCall, HookEvent::AfterLlmCall,
                       HookEvent::OnMessage, HookEvent::OnComplete, HookEvent::OnError}) {
      agent.hooks().register_hook(event, hook);
    }
    agent.plugins().register_plugin(std::make_shared<PassPlugin>());
  }
  return agent;
}

// Runs execute one after another on the one agent, and the function counts those whose answer is
// exactly "sunny" (the last scripted reply carries "Final Answer: sunny").
asio::awaitable<int> run_all(const Agent& agent) {
  int answered = 0;
  for (int i = 0; i < kRuns; ++i) {
    react::Content task{std::string("weather in Bern?")};  // apart: g++ 12 destroys braced co_await temporaries twice
    auto answer = co_await agent.react(std::move(task));
    answered += answer && *answer == "sunny";
    // Without this, the history would grow with every run, and later runs would send longer
    // requests than earlier ones.
    agent.with_session([](AgentSession& s) { s.take_messages(); });  // every run starts alike
  }
  co_return answered;
}

// Microseconds per step, or a negative number when a run went wrong.
double time_per_step(bool observed) {
  // A fresh agent for each pass, so the plain pass and the observed pass share no session or
  // counters.
  Agent agent = stepping_agent(observed);
  std::promise<int> finished;
  auto answered = finished.get_future();
  const auto start = std::chrono::steady_clock::now();
  // If run_all throws, asio passes the handler a default int (0), so done falls short of kRuns.
  // finished is captured by reference and stays alive because this thread blocks on get.
  asio::co_spawn(Runtime::instance().make_strand(), run_all(agent), [&](std::exception_ptr, int n) { finished.set_value(n); });
  const int done = answered.get();
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  // For example, 50,000 µs spent over 2,000 runs of 5 steps gives 5 µs per step.
  return done == kRuns ? spent.count() / (kRuns * kStepsPerRun) : -1;
}

}  // namespace

int main() {
  for (int i = 0; i < 100; ++i) build_agent(i);  // warm caches and the allocator
  std::vector<Agent> agents;
  // Reserved before the baseline is read, so the vector's own buffer is not counted and push_back
  // never reallocates while the loop is being timed.
  agents.reserve(kAgents);
  // Only allocations made through operator new show in this counter (see live_heap.cpp).
  const long long before = velm::bench::live_heap_bytes();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kAgents; ++i) agents.push_back(build_agent(i));
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  // Includes the allocator's rounding up to usable size; for example, 30,000,000 bytes of growth
  // over 10,000 agents is 3,000 bytes each.
  const double bytes = static_cast<double>(velm::bench::live_heap_bytes() - before) / kAgents;
  agents.clear();

  const double plain = time_per_step(false);
  const double observed = time_per_step(true);
  std::printf("{\"construct_us\": %.3f, \"bytes_per_agent\": %.0f, \"step_us\": %.3f, \"step_us_hooks_plugin\": %.3f}\n",
              spent.count() / kAgents, bytes, plain, observed);
  // Exits with 1 if either pass reported a negative time.
  return plain < 0 || observed < 0 ? 1 : 0;
}
