// Drives our vendor client against an OpenAI-style service: `requests` calls, `concurrency` at
// a time, blocking or streamed, twice over (so that a second round shows whether memory stays
// flat), and prints one JSON line of figures. bench/providers_bench.py runs it beside the openai
// package's AsyncOpenAI.
//   providers_bench BASE_URL blocking|stream CONCURRENCY REQUESTS
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/runtime.hpp"
#include "agent/build_vendor.hpp"
#include "react/llm/providers/router.hpp"

namespace {

using namespace velm;
using namespace velm::react;
using namespace velm::react::llm;

// A fixed history of one user message, with push and replace ignored, so every request sends the
// same conversation.
class OneMessage final : public ReactSession {
 public:
  void push(LlmMessage) override {}
  void replace(std::size_t, LlmMessage) override {}
  std::span<const LlmMessage> messages() const override { return messages_; }
  std::vector<LlmMessage> messages_{{LlmMessage::User{Content{std::string("Tell me a story.")}}}};
};

// Offers the model no tools.
class NoTools final : public ReactContext {
 public:
  void add_tool(LlmTool) override {}
  std::span<const LlmTool> tools() const override { return {}; }
};

// Returns a kB field of /proc/self/status, or 0 if the field is absent. For example, "VmHWM:
// 51234 kB" gives 51234, since atol skips the blanks and stops at " kB".
long status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  return 0;
}

// Shared by every worker of one round; next hands out request tickets.
struct Counts {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> tokens{0};
  std::atomic<std::size_t> errors{0};
};

asio::awaitable<void> worker(LlmClient& client, bool streamed, std::size_t requests, Counts& counts) {
  const OneMessage session;
  const NoTools context;
  LlmRequest request;
  request.model = "m";
  // Each worker claims a ticket and stops once tickets reach requests, so the round makes exactly
  // requests calls in total. With 100 requests, tickets 0 to 99 are served.
  while (counts.next.fetch_add(1) < requests) {
    if (!streamed) {
      auto reply = co_await client.complete(std::nullopt, request, session, context);
      if (!reply) counts.errors.fetch_add(1);
      continue;
    }
    auto opened = co_await client.stream_complete(std::nullopt, request, session, context);
    if (!opened) {
      counts.errors.fetch_add(1);
      continue;
    }
    // Drains the stream until next() yields nothing; each item is a Result, and only text tokens
    // are counted.
    while (auto item = co_await opened->next()) {
      if (!*item) counts.errors.fetch_add(1);
      else if (std::holds_alternative<StreamToken::Text>((*item)->value)) counts.tokens.fetch_add(1);
    }
  }
}

// One round: the wall time, with the counts.
double round_seconds(LlmClient& client, bool streamed, std::size_t concurrency, std::size_t requests, Counts& counts) {
  // Counts the workers still running; the one whose fetch_sub returns 1 is the last and fulfils
  // the promise.
  std::atomic<std::size_t> running{concurrency};
  std::promise<void> finished;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < concurrency; ++i) {
    asio::co_spawn(Runtime::instance().make_strand(), worker(client, streamed, requests, counts),
                   [&](std::exception_ptr) {
                     if (running.fetch_sub(1) == 1) finished.set_value();
                   });
  }
  // The main thread blocks here, which keeps running and finished alive for the handlers that
  // reference them.
  finished.get_future().wait();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: providers_bench BASE_URL blocking|stream CONCURRENCY REQUESTS\n";
    return 2;
  }
  const bool streamed = std::string(argv[2]) == "stream";
  const std::size_t concurrency = std::stoul(argv[3]);
  const std::size_t requests = std::stoul(argv[4]);
  agent::AgentConfig config;
  config.model = "m";
  config.base_url = argv[1];
  config.api_key = "sk-bench";
  auto choice = agent::build_vendor(config);
  providers::LlmProvider provider;
  provider.register_vendor(choice.name, choice.client);

  Counts first;
  // The first round also warms connections and allocators; comparing its peak with the final peak
  // shows whether memory keeps growing.
  const double first_seconds = round_seconds(provider, streamed, concurrency, requests, first);
  const long first_peak_kb = status_kb("VmHWM");
  Counts second;
  const double seconds = round_seconds(provider, streamed, concurrency, requests, second);
  std::cout << "{\"requests\":" << requests << ",\"seconds\":" << seconds << ",\"first_round_seconds\":" << first_seconds
            << ",\"tokens\":" << second.tokens << ",\"errors\":" << first.errors + second.errors
            << ",\"first_round_peak_kb\":" << first_peak_kb << ",\"peak_kb\":" << status_kb("VmHWM") << "}" << std::endl;
  // _Exit runs no destructors and does not flush stdio, which is why the line above ends with
  // std::endl.
  std::_Exit(0);  // the runtime's threads are not joined
}
