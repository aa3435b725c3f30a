/*
 * Tests for PluginRegistry. A request passes through the registered plugins in order, and each
 * plugin is given the value the previous one returned. A plugin that returns nothing or throws
 * leaves the value as it was, and the chain goes on. Also checks that a copy of a registry shares
 * its registrations, that a plugin registered twice runs twice, that the default stream-token hook
 * passes the token through, and how ToolResultWrapper carries a value or the error text.
 */
#include "agent/plugins.hpp"

#include <gtest/gtest.h>

#include "agent_test_support.hpp"

namespace velm::agent {
namespace {

using testing::EditingPlugin;
using testing::run_async;

// Wraps a request with only its model set, so each case can follow the edits through the model
// string.
LlmRequestWrapper request_for(std::string model) {
  react::llm::LlmRequest request;
  request.model = std::move(model);
  return LlmRequestWrapper::from(request);
}

TEST(PluginRegistry, RunsAChainEachSeeingThePreviousValue) {
  // Makes an edit that appends its text to the model, so the final string records the order in
  // which the plugins ran.
  auto set_model = [](std::string model) {
    return [model](LlmRequestWrapper w) -> std::optional<LlmRequestWrapper> {
      w.model += model;
      return w;
    };
  };
  auto refuse = [](LlmRequestWrapper) -> std::optional<LlmRequestWrapper> { return std::nullopt; };
  // Changes its copy and then throws. The expected "m+a+c" shows that the registry keeps the value
  // from before this plugin, not the garbled one.
  auto fail = [](LlmRequestWrapper w) -> std::optional<LlmRequestWrapper> {
    w.model = "garbled";
    throw std::runtime_error("plugin bug");
  };
  using Edit = std::function<std::optional<LlmRequestWrapper>(LlmRequestWrapper)>;
  const struct {
    const char* name;
    std::vector<Edit> edits;
    std::optional<std::string> model;  // none: no plugin answered, the caller keeps its value
    std::vector<int> calls;
  } kCases[] = {
      {"no plugin, no change", {}, std::nullopt, {}},
      {"pass through", {Edit{}}, "m", {1}},
      {"second sees the first's change", {set_model("+a"), set_model("+b")}, "m+a+b", {1, 1}},
      {"nothing is no change, the chain goes on", {refuse, set_model("+b")}, "m+b", {1, 1}},
      {"nothing from every plugin", {refuse, refuse}, std::nullopt, {1, 1}},
      {"a failing plugin leaves the value", {set_model("+a"), fail, set_model("+c")}, "m+a+c", {1, 1, 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PluginRegistry registry;
    std::vector<std::shared_ptr<EditingPlugin>> plugins;
    for (const auto& edit : c.edits) {
      plugins.push_back(std::make_shared<EditingPlugin>("p"));
      plugins.back()->request = edit;
      registry.register_plugin(plugins.back());
    }
    EXPECT_EQ(registry.count(), c.edits.size());
    auto out = run_async(registry.on_llm_request(request_for("m")));
    // With no plugins, or with every plugin answering nothing, the registry itself yields nullopt
    // rather than the unchanged request.
    EXPECT_EQ(out.has_value(), c.model.has_value());
    if (out && c.model) {
      EXPECT_EQ(out->model, *c.model);
    }
    // Each registered plugin ran exactly once for the request, even after an earlier plugin
    // refused or threw.
    for (std::size_t i = 0; i < plugins.size(); ++i) EXPECT_EQ(plugins[i]->calls, c.calls[i]) << i;
  }
}

TEST(PluginRegistry, DefaultTokenStepPassesAndTwiceRegisteredRunsTwice) {
  class RequestOnly final : public AgentPlugin {
   public:
    std::string name() const override { return "r"; }
    asio::awaitable<std::optional<LlmRequestWrapper>> on_llm_request(LlmRequestWrapper v) override { co_return v; }
    asio::awaitable<std::optional<LlmResponseWrapper>> on_llm_response(LlmResponseWrapper v) override { co_return v; }
    asio::awaitable<std::optional<ToolCallWrapper>> on_tool_call(ToolCallWrapper v) override { co_return v; }
    asio::awaitable<std::optional<ToolResultWrapper>> on_tool_result(ToolResultWrapper v) override { co_return v; }
  };
  PluginRegistry registry;
  // The copy is taken before any registration, yet the count of 3 below shows it sees plugins
  // registered later through either object, so both share one plugin list.
  PluginRegistry copy = registry;
  copy.register_plugin(std::make_shared<RequestOnly>());
  const react::llm::StreamToken token{react::llm::StreamToken::Text{"hi"}};
  // RequestOnly overrides no token hook, so the inherited one runs and must hand the token back
  // unchanged.
  auto out = run_async(registry.on_stream_token(StreamTokenWrapper{token}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->token, token);

  auto counting = std::make_shared<EditingPlugin>("twice");
  registry.register_plugin(counting);
  // Registering the same pointer twice keeps both entries, so one tool call reaches this plugin
  // twice.
  registry.register_plugin(counting);
  EXPECT_EQ(copy.count(), 3u);
  run_async(copy.on_tool_call(ToolCallWrapper{std::nullopt, "t", Json::object()}));
  EXPECT_EQ(counting->calls, 2);
}

TEST(ToolResultWrapper, CarriesAValueOrTheFailureText) {
  // A successful outcome carries its JSON and no error. A failed one leaves result null and keeps
  // the error's display text.
  const auto ok = ToolResultWrapper::from(react::ToolOutcome(Json{{"a", 1}}));
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.result, (Json{{"a", 1}}));
  EXPECT_FALSE(ok.error);
  const auto failed = ToolResultWrapper::from(react::ToolOutcome(err(react::ReactError{react::ReactError::ToolError{"x"}})));
  EXPECT_FALSE(failed.success);
  EXPECT_TRUE(failed.result.is_null());
  EXPECT_EQ(failed.error, "Tool error: x");
}

}  // namespace
}  // namespace velm::agent
