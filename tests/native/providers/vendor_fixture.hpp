// Shared set-up of the vendor client tests: the stand-in LLM service (one per test process),
// a session and context to render requests from, token streams read to their end, and the
// log lines of the vendor targets.
#pragma once

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "agent/agent_config.hpp"
#include "common/json.hpp"
#include "logging/log.hpp"
#include "react/engine/react_session.hpp"
#include "react/llm/token_stream.hpp"
#include "react/llm/providers/vendor_endpoint.hpp"
#include "run_async.hpp"
#include "scoped_env.hpp"
#include "standin_process.hpp"

namespace velm::react::llm::providers::testing {

using http::testing::run_async;
using http::testing::ScopedEnv;
using http::testing::StandInProcess;

inline constexpr const char* kApiKey = "sk-vendor-test-5e1f";

class TestSession final : public ReactSession {
 public:
  TestSession() = default;
  explicit TestSession(std::vector<LlmMessage> messages) : messages_(std::move(messages)) {}
  void push(LlmMessage message) override { messages_.push_back(std::move(message)); }
  void replace(std::size_t index, LlmMessage message) override { messages_.at(index) = std::move(message); }
  std::span<const LlmMessage> messages() const override { return messages_; }

 private:
  std::vector<LlmMessage> messages_;
};

struct TestContext final : public ReactContext {
  void add_tool(LlmTool tool) override { tool_list.push_back(std::move(tool)); }
  std::span<const LlmTool> tools() const override { return tool_list; }
  std::span<const Skill> skills() const override { return skill_list; }
  std::span<const Rule> rules() const override { return rule_list; }
  std::span<const Instruction> instructions() const override { return instruction_list; }

  std::vector<LlmTool> tool_list;
  std::vector<Skill> skill_list;
  std::vector<Rule> rule_list;
  std::vector<Instruction> instruction_list;
};

// Every item up to the end of the stream; the test fails past the limit.
inline std::vector<StreamItem> read_all(TokenStream& stream, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto collect = [](TokenStream& s) -> asio::awaitable<std::vector<StreamItem>> {
    std::vector<StreamItem> items;
    while (auto item = co_await s.next()) items.push_back(std::move(*item));
    co_return items;
  };
  return http::testing::Started<std::vector<StreamItem>>(collect(stream)).get(limit);
}

// Tokens as short texts: "text:Hel", "reasoning:..", "call:name:args", "usage:3/5/8", "done",
// "error:<display>".
inline std::string describe(const StreamItem& item) {
  if (!item) return "error:" + item.error().display();
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, StreamToken::Text>) return "text:" + t.text;
        else if constexpr (std::is_same_v<T, StreamToken::Reasoning>) return "reasoning:" + t.text;
        else if constexpr (std::is_same_v<T, StreamToken::ToolCall>) return "call:" + t.name + ":" + t.args.dump();
        else if constexpr (std::is_same_v<T, StreamToken::Usage>)
          return "usage:" + std::to_string(t.usage.prompt_tokens) + "/" + std::to_string(t.usage.completion_tokens) +
                 "/" + std::to_string(t.usage.total_tokens);
        else if constexpr (std::is_same_v<T, StreamToken::Done>) return "done";
        else return "stopped";
      },
      item->value);
}

inline std::vector<std::string> describe_all(const std::vector<StreamItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(describe(item));
  return out;
}

// The lines logged under "react::llm::vendor", as "target message". The logger starts once per
// process; each fixture empties the capture.
class VendorLog {
 public:
  VendorLog() {
    static const bool started = [] {
      auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream());
      sink->set_pattern("%n %v");
      return !log::start(log::Filter{{{"react::llm::vendor", log::Level::Info}}}, {sink}).has_value();
    }();
    EXPECT_TRUE(started);
    std::lock_guard lock(mutex());
    stream().str("");
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex());
    std::vector<std::string> out;
    std::istringstream in(stream().str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  static std::ostringstream& stream() {
    static std::ostringstream lines;
    return lines;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
};

class VendorTest : public ::testing::Test {
 protected:
  static StandInProcess& standin() {
    static StandInProcess process;
    return process;
  }

  void SetUp() override {
    standin().reset();
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      env_.unset(name);
    env_.unset("SSL_CERT_FILE").set("CURL_CA_BUNDLE", standin().ca_file());
  }

  // The base URL of the stand-in over plain HTTP or HTTPS.
  static std::string base(bool https) { return https ? standin().https_base() : standin().http_base(); }

  static LlmRequest request(std::string model = "m", bool api_mode = false) {
    LlmRequest r;
    r.input = Content{std::string("hi")};
    r.model = std::move(model);
    r.api_mode = api_mode;
    return r;
  }

  // The JSON body of the request the stand-in received n-th.
  static Json sent_body(std::size_t n = 0) { return standin().requests().at(n).at("json"); }

  ScopedEnv env_;
  VendorLog log_;
  TestSession session_;
  TestContext context_;
};

// An agent configuration naming only what the vendor choice reads.
inline velm::agent::AgentConfig vendor_config(std::string model, std::string base_url, std::string api_key) {
  velm::agent::AgentConfig config;
  config.model = std::move(model);
  config.base_url = std::move(base_url);
  config.api_key = std::move(api_key);
  return config;
}

}  // namespace velm::react::llm::providers::testing
