/*
 * Tests ToolRegistry. The registry holds sync and async tools in one shared set of names, checks
 * each call's arguments against the tool's JSON schema before running it, and bounds every call by
 * a time-out. The execute helper drives the registry's awaitable execute to completion with
 * bus::run_task and defaults to a 10-second time-out. Schemas are read into a cache once per
 * registry. A copy shares the tool objects with the original but fills its own cache.
 */
#include "agent/tools/tool_registry.hpp"

#include <chrono>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "agent/schema_tools.hpp"
#include "bus/run_task.hpp"

namespace velm::agent::tools {
namespace {

using namespace std::chrono_literals;
using testing::AsyncSchemaTool;
using testing::SchemaTool;
using react::ToolError;

// The schema needs a string field q, so a call with an empty object shows whether this schema or a
// looser one checked the arguments.
const Json kQuerySchema = Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}},"required":["q"]})");

Result<Json, ToolError> execute(const ToolRegistry& registry, std::string_view name, Json args,
                                react::Clock::Duration timeout = 10s) {
  // run_task blocks the test thread until the awaitable from execute has finished.
  return bus::run_task(registry.execute(name, std::move(args), timeout));
}

// Schema failures reach callers of the registry as InvalidInput carrying the validator's text.
ToolError invalid(std::string text) { return {ToolError::InvalidInput{std::move(text)}}; }

TEST(AgentToolRegistry, DuplicateNamesAreRefusedAndTheFirstToolStays) {
  ToolRegistry registry;
  ASSERT_TRUE(registry.register_tool(std::make_shared<SchemaTool>("t", kQuerySchema)).has_value());
  // The second tool has an empty schema. Since it is refused, the call below still fails on the
  // first tool's required q.
  auto second = registry.register_tool(std::make_shared<SchemaTool>("t", Json::object()));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().display(), "Tool execution failed: duplicate tool: t");
  // The first tool's schema is still the one that checks the arguments.
  EXPECT_EQ(execute(registry, "t", Json::object()).error(), invalid("missing required field: q"));

  ASSERT_TRUE(registry.register_async(std::make_shared<AsyncSchemaTool>("a", Json::object())).has_value());
  auto again = registry.register_async(std::make_shared<AsyncSchemaTool>("a", Json::object()));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "Tool execution failed: duplicate tool: a");
}

// Lookup matches whole names only. "search" does not reach "web_search", "SEARCH" differs in case,
// and an empty name gives "Tool not found: " with nothing after it.
TEST(AgentToolRegistry, NamesMatchExactlyNeverBySuffix) {
  ToolRegistry registry;
  ASSERT_TRUE(registry.register_async(std::make_shared<AsyncSchemaTool>(
                  "web_search", Json::object(), [](const Json&) -> Result<Json, ToolError> { return Json("web"); })).has_value());
  ASSERT_TRUE(registry.register_tool(std::make_shared<SchemaTool>(
                  "search", Json::object(), [](const Json&) -> Result<Json, ToolError> { return Json("plain"); })).has_value());
  EXPECT_EQ(*execute(registry, "search", Json::object()), Json("plain"));
  EXPECT_EQ(*execute(registry, "web_search", Json::object()), Json("web"));

  const struct {
    const char* name;
    const char* text;
  } kMissing[] = {{"", "Tool not found: "}, {"arch", "Tool not found: arch"}, {"SEARCH", "Tool not found: SEARCH"}};
  for (const auto& c : kMissing) {
    auto result = execute(registry, c.name, Json::object());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.text);
  }
}

// Sync and async tools share one set of names, so either kind refuses a name that the other kind
// already holds.
TEST(AgentToolRegistry, ANameHeldByEitherKindRefusesTheOther) {
  ToolRegistry registry;
  ASSERT_TRUE(registry.register_async(std::make_shared<AsyncSchemaTool>(
                  "x", Json::object(), [](const Json&) -> Result<Json, ToolError> { return Json("async"); })).has_value());
  ASSERT_TRUE(registry.register_tool(std::make_shared<SchemaTool>(
                  "y", Json::object(), [](const Json&) -> Result<Json, ToolError> { return Json("sync"); })).has_value());
  auto sync_on_async = registry.register_tool(std::make_shared<SchemaTool>("x", kQuerySchema));
  auto async_on_sync = registry.register_async(std::make_shared<AsyncSchemaTool>("y", kQuerySchema));
  ASSERT_FALSE(sync_on_async.has_value());
  ASSERT_FALSE(async_on_sync.has_value());
  EXPECT_EQ(sync_on_async.error().display(), "Tool execution failed: duplicate tool: x");
  EXPECT_EQ(async_on_sync.error().display(), "Tool execution failed: duplicate tool: y");
  // The first tools stay, with their own schemas.
  ToolRegistry copy(registry);  // schemas computed afresh
  // Running both the original and the copy shows that the copy keeps the same first tools and that
  // its freshly computed schemas agree.
  for (const ToolRegistry* held : {&registry, &copy}) {
    EXPECT_EQ(*execute(*held, "x", Json::object()), Json("async"));
    EXPECT_EQ(*execute(*held, "y", Json::object()), Json("sync"));
  }
  // The listing holds only sync tools, while async tools are reported by name on their own.
  EXPECT_EQ(registry.sync_tool_listing().size(), 1u);
  EXPECT_EQ(registry.async_tool_names(), std::vector<std::string>{"x"});
}

TEST(AgentToolRegistry, BothKindsHaveTheirArgumentsChecked) {
  ToolRegistry registry;
  ASSERT_TRUE(registry.register_tool(std::make_shared<SchemaTool>("sync", kQuerySchema)).has_value());
  ASSERT_TRUE(registry.register_async(std::make_shared<AsyncSchemaTool>("async", kQuerySchema)).has_value());
  for (const char* name : {"sync", "async"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(execute(registry, name, Json::object()).error(), invalid("missing required field: q"));
    EXPECT_EQ(execute(registry, name, Json{{"q", 1}}).error(), invalid("field 'q' expected type string, got number"));
    // A non-object argument fails before the required field is looked for.
    EXPECT_EQ(execute(registry, name, Json::array()).error(), invalid("args must be an object"));
    // A valid call is expected to return its arguments unchanged.
    EXPECT_EQ(*execute(registry, name, Json{{"q", "x"}}), (Json{{"q", "x"}}));
  }
}

// A schema whose type is "string" lets a raw string through, while an empty schema still insists
// on an object.
TEST(AgentToolRegistry, SchemasOfOtherTypesLetAnyArgumentsThrough) {
  ToolRegistry registry;
  ASSERT_TRUE(registry.register_tool(std::make_shared<SchemaTool>("s", Json{{"type", "string"}})).has_value());
  ASSERT_TRUE(registry.register_tool(std::make_shared<SchemaTool>("e", Json::object())).has_value());
  EXPECT_EQ(*execute(registry, "s", Json("raw")), Json("raw"));
  EXPECT_EQ(execute(registry, "e", Json("raw")).error(), invalid("args must be an object"));
  EXPECT_EQ(*execute(registry, "e", Json{{"any", 1}}), (Json{{"any", 1}}));
}

// A tool's own Failed error is passed back as it is, not wrapped in another error.
TEST(AgentToolRegistry, AToolsOwnFailureComesBackUnchanged) {
  ToolRegistry registry;
  const ToolError failure{ToolError::Failed{"disk on fire"}};
  ASSERT_TRUE(registry.register_tool(std::make_shared<SchemaTool>(
                  "f", Json::object(), [&](const Json&) -> Result<Json, ToolError> { return err(failure); })).has_value());
  EXPECT_EQ(execute(registry, "f", Json::object()).error(), failure);
}

// Blocks its thread; through the registry that is a blocking-pool thread, so the wait can end.
class SleepingTool final : public react::Tool {
 public:
  std::string_view name() const override { return "sleepy"; }
  std::string description() const override { return "sleeps"; }
  Result<Json, ToolError> run(const Json&) override {
    // The 1500 ms sleep is longer than the 1200 ms ceiling in the time-out test, so only the
    // registry's time-out can end that call in time.
    std::this_thread::sleep_for(1500ms);
    return Json("woke");
  }
};

class WaitingTool final : public react::AsyncTool {
 public:
  std::string_view name() const override { return "waiting"; }
  std::string description() const override { return "waits"; }
  asio::awaitable<Result<Json, ToolError>> run(const Json&) override {
    // The one-hour timer means this call can only end through the registry's time-out. Because
    // is_cancelable is false and cancel does nothing, no other path exists.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
    co_return Json("never");
  }
  Json json_schema() const override { return Json::object(); }
  bool is_cancelable() const override { return false; }
  void cancel(std::string_view) override {}
};

// With a 200 ms time-out, both kinds are expected to return the timeout error well before 1200 ms,
// even though the sleeping tool's thread goes on for its full 1500 ms.
TEST(AgentToolRegistry, EveryCallIsBoundedByTheTimeOut) {
  ToolRegistry registry;
  ASSERT_TRUE(registry.register_tool(std::make_shared<SleepingTool>()).has_value());
  ASSERT_TRUE(registry.register_async(std::make_shared<WaitingTool>()).has_value());
  for (const char* name : {"sleepy", "waiting"}) {
    SCOPED_TRACE(name);
    auto started = std::chrono::steady_clock::now();
    auto result = execute(registry, name, Json::object(), 200ms);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "Tool execution failed: timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms);
  }
}

TEST(AgentToolRegistry, ACopySharesToolsAndRefillsItsSchemaCacheOnDemand) {
  ToolRegistry registry;
  auto tool = std::make_shared<SchemaTool>("t", kQuerySchema);
  ASSERT_TRUE(registry.register_tool(tool).has_value());
  registry.mark_mcp_tool("t");
  // schema_calls counts json_schema calls. After registration it reads 1, and it stays at 1 after
  // a call, so execute reads the cached schema.
  EXPECT_EQ(tool->schema_calls.load(), 1);
  ASSERT_TRUE(execute(registry, "t", Json{{"q", "a"}}).has_value());
  EXPECT_EQ(tool->schema_calls.load(), 1);  // from the cache

  // The copy holds the same tool pointer and the MCP mark. Its first call fetches the schema once,
  // raising the count to 2, and its next two calls use the copy's own cache.
  ToolRegistry copy(registry);
  EXPECT_EQ(copy.sync_tools().at("t"), tool);
  EXPECT_TRUE(copy.mcp_tools().contains("t"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(execute(copy, "t", Json{{"q", "a"}}).has_value());
  EXPECT_EQ(tool->schema_calls.load(), 2);

  // The copy's tool map is separate, so registering in the copy leaves the original unchanged.
  ASSERT_TRUE(copy.register_tool(std::make_shared<SchemaTool>("only_in_copy", Json::object())).has_value());
  EXPECT_FALSE(registry.contains("only_in_copy"));
}

TEST(AgentToolRegistry, ListingsFollowNameOrder) {
  ToolRegistry registry;
  // Tools are registered in the order b, a, c, yet both listings come back in name order.
  for (const char* name : {"b", "a", "c"}) {
    ASSERT_TRUE(registry.register_tool(std::make_shared<SchemaTool>(name, kQuerySchema)).has_value());
    ASSERT_TRUE(registry.register_async(std::make_shared<AsyncSchemaTool>(std::string("x") + name, Json::object())).has_value());
  }
  std::vector<react::LlmTool> listing = registry.sync_tool_listing();
  ASSERT_EQ(listing.size(), 3u);
  // The description "sync a" comes from the SchemaTool test tool.
  EXPECT_EQ(listing[0], (react::LlmTool{"a", "sync a", kQuerySchema}));
  EXPECT_EQ(listing[2].name, "c");
  EXPECT_EQ(registry.async_tool_names(), (std::vector<std::string>{"xa", "xb", "xc"}));
  EXPECT_NE(registry.get_async("xb"), nullptr);
  // get_async finds only async tools, so the sync name "b" gives nullptr.
  EXPECT_EQ(registry.get_async("b"), nullptr);
}

}  // namespace
}  // namespace velm::agent::tools
