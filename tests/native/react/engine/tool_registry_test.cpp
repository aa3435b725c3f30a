/*
 * Exercises ToolRegistry lookup and dispatch, with each call driven to its result through
 * run_task. Lookup is by exact name, a later registration under the same name replaces the earlier
 * one, and tool errors reach the caller as the tool produced them. The file also covers the fixed
 * defaults of FnTool, ToolDefinition and AsyncTool.
 */
#include <gtest/gtest.h>

#include "bus/run_task.hpp"
#include "react/engine/tool_registry.hpp"
#include "test_tools.hpp"

namespace velm::react::testing {
namespace {

using bus::run_task;

// Waits with run_task on the awaitable from registry.call. Args default to an empty object.
Result<Json, ToolError> call(const ToolRegistry& registry, std::string name, Json args = Json::object()) {
  return run_task(registry.call(name, args));
}

// A missing name is an error, not a null result, and the error carries the requested name.
TEST(ToolRegistry, AnUnknownNameIsNotFoundWithThatName) {
  ToolRegistry registry;
  auto result = call(registry, "search");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (ToolError{ToolError::NotFound{"search"}}));
  EXPECT_EQ(result.error().display(), "Tool not found: search");
}

// The second registration under "t" replaces the first even though it is the other tool kind. Size
// stays 1, the call answers 2, and the stored variant now holds an AsyncTool.
TEST(ToolRegistry, ALaterToolWithTheSameNameReplacesTheEarlier) {
  ToolRegistry registry;
  registry.register_tool(std::make_shared<SyncTool>("t", [](const Json&) -> Result<Json, ToolError> { return Json(1); }));
  registry.register_tool(std::make_shared<AsyncFnTool>("t", [](const Json&) -> Result<Json, ToolError> { return Json(2); }));
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(*call(registry, "t"), Json(2));
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<AsyncTool>>(*registry.get("t")));
}

// Lookup is case-sensitive: "Echo" is found but "echo" is not.
TEST(ToolRegistry, NamesDifferingInCaseAreDifferentTools) {
  ToolRegistry registry;
  registry.register_tool(echo_tool("Echo"));
  EXPECT_TRUE(registry.get("Echo"));
  EXPECT_FALSE(registry.get("echo"));
}

TEST(ToolRegistry, SyncAndAsyncToolsAnswerAlike) {
  ToolRegistry registry;
  registry.register_tool(echo_tool("sync"));
  registry.register_tool(std::make_shared<AsyncFnTool>("async", [](const Json& a) -> Result<Json, ToolError> { return a; }));
  const Json args{{"x", 1}};
  EXPECT_EQ(*call(registry, "sync", args), args);
  EXPECT_EQ(*call(registry, "async", args), args);
}

// The tool's own InvalidInput comes back as is, not wrapped in a Failed error.
TEST(ToolRegistry, AToolsOwnFailureComesBackUnchanged) {
  ToolRegistry registry;
  registry.register_tool(failing_tool("bad", ToolError{ToolError::InvalidInput{"missing path"}}));
  EXPECT_EQ(call(registry, "bad").error(), (ToolError{ToolError::InvalidInput{"missing path"}}));
}

// The registry's lock is not held while a tool runs, so a tool may register others.
TEST(ToolRegistry, ARunningToolCanRegisterIntoItsOwnRegistry) {
  ToolRegistry registry;
  // While running, the maker registers 64 echo tools into the same registry. The test would hang
  // or fail if the registry's lock were held during the call.
  registry.register_tool(std::make_shared<SyncTool>("maker", [&registry](const Json&) -> Result<Json, ToolError> {
    for (int i = 0; i < 64; ++i) registry.register_tool(echo_tool("made" + std::to_string(i)));
    return Json("made");
  }));
  EXPECT_EQ(*call(registry, "maker"), Json("made"));
  // 65 is the maker itself plus the 64 tools it made.
  EXPECT_EQ(registry.size(), 65u);
}

TEST(FnTool, DefaultsAndANullAnswer) {
  auto tool = std::make_shared<FnTool>("nothing", "gives null", [](const Json&) { return Json(); });
  EXPECT_EQ(tool->category(), "builtin");
  EXPECT_EQ(tool->json_schema(), Json::object());
  EXPECT_FALSE(tool->is_skill());
  EXPECT_FALSE(tool->is_cancelable());
  // cancel on a non-cancelable FnTool returns without effect or exception.
  tool->cancel("c1");
  EXPECT_EQ(tool->to_openai_definition(), ToolDefinition::make("nothing", "gives null"));
  ToolRegistry registry;
  registry.register_tool(tool);
  // A null Json answer is a success, not an error.
  auto result = call(registry, "nothing");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
}

// make sets type to "function" and leaves parameters empty, even with an empty description.
TEST(ToolDefinition, MadeWithANameAndAnEmptyDescription) {
  const ToolDefinition definition = ToolDefinition::make("search", "");
  EXPECT_EQ(definition.type, "function");
  EXPECT_EQ(definition.name, "search");
  EXPECT_EQ(definition.description, "");
  EXPECT_FALSE(definition.parameters);
}

TEST(AsyncTool, CategoryAndStreamingDefaults) {
  AsyncFnTool tool("a", [](const Json&) -> Result<Json, ToolError> { return Json(); });
  EXPECT_EQ(tool.category(), "async");
  // run_streaming by default fails with a plain message rather than running the tool.
  auto streamed = run_task(tool.run_streaming(Json::object()));
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), "Streaming not supported");
}

}  // namespace
}  // namespace velm::react::testing
