// Tool-run events and cancellations over a Zenoh session within the process.
#include <thread>

#include <gtest/gtest.h>

#include "bus/publisher.hpp"
#include "bus/subscriber.hpp"
#include "engine_rig.hpp"
#include "local_bus.hpp"
#include "test_tools.hpp"

namespace velm::react::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Wraps one LLM response as a script step for the scripted LLM.
Step reply(llm::LlmResponse r) { return {std::move(r)}; }

// Polls a condition that no event announces, bounded in time.
template <class Condition>
bool eventually(Condition condition) {
  // Polls up to 5000 times, 1 ms apart. A final check after the loop counts a condition that turns
  // true during the last sleep.
  for (int probe = 0; probe < 5000; ++probe) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

// The fields must stay in this declared order, because the initializers of events and rig use
// agent and session. The events subscriber exists before the engine is built, so the first
// "started" event cannot be missed.
struct BusRig {
  explicit BusRig(std::vector<Step> script, std::vector<ToolVariant> tools)
      : agent(unique_agent("runs")),
        session(open_session()),
        events(*bus::Subscriber::with_session("agent/" + agent + "/tool/events", session)),
        rig(std::move(script), [&](ReActEngineBuilder& b) {
          b.agent_name(agent).bus(session);
          for (auto& tool : tools) b.tool(tool);
        }) {}

  // The next event as "call_id tool status", or "none" when the wait runs out.
  std::string next_event(std::chrono::milliseconds wait = 5s) {
    // recv_with_timeout yields nothing when the wait runs out, which maps to "none".
    auto text = run_task(events.recv_with_timeout(wait));
    if (!text) return "none";
    const Json event = Json::parse(*text);
    // The event text must start with the call_id member, which holds the member order on the wire.
    EXPECT_EQ(text->find("{\"call_id\":"), 0u) << *text;
    EXPECT_TRUE(event["timestamp_ms"].is_number_unsigned());
    return event["call_id"].get<std::string>() + " " + event["tool"].get<std::string>() + " " +
           event["status"].get<std::string>();
  }

  void send_cancel(const std::string& payload) {
    // The payload goes out raw on the agent's tool/cancel topic. A failed ASSERT here only leaves
    // this helper, not the test.
    ASSERT_TRUE(bus::Publisher("agent/" + agent + "/tool/cancel", session).publish_now(payload));
  }

  std::string agent;
  bus::Session session;
  bus::Subscriber events;
  Rig rig;
};

TEST(ToolRuns, OnlyCancellableCallsAreAnnounced) {
  // The plain echo tool is not cancellable and must produce no events. Each cancellable call gives
  // a started event plus completed or failed, depending on its result.
  BusRig bus({reply(calls({{"c1", "plain", "{}"}, {"c2", "ok", "{}"}, {"c3", "bad", "{}"}})), reply(answer("x"))},
             {echo_tool("plain"), std::make_shared<CancellableTool>("ok", false),
              std::make_shared<CancellableTool>("bad", false, err(ToolError{ToolError::Failed{"boom"}}))});
  ASSERT_TRUE(bus.rig.run());
  Lines seen;
  for (int i = 0; i < 4; ++i) seen.push_back(bus.next_event());
  // The calls may interleave, so the four events are sorted before they are compared.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (Lines{"c2 ok completed", "c2 ok started", "c3 bad failed", "c3 bad started"}));
  // Finished calls, failed ones included, are removed from the running set.
  EXPECT_EQ(bus.rig.engine->tool_runs()->running().size(), 0u);
}

TEST(ToolRuns, CancelToolStopsARunningCall) {
  auto slow = std::make_shared<CancellableTool>("slow", true);
  BusRig bus({reply(calls({{"c1", "slow", "{}"}})), reply(answer("x"))}, {slow});
  auto running = bus.rig.start();
  EXPECT_EQ(bus.next_event(), "c1 slow started");
  // Waits until the body is running, so the cancellation meets a live call.
  ASSERT_TRUE(eventually([&] { return slow->runs() == 1; }));
  auto cancelled = run_task(bus.rig.engine->tools()->call("cancel_tool", Json{{"call_id", "c1"}}));
  // cancel_tool reports the call id with status "cancelled".
  EXPECT_EQ(compact_json(*cancelled), R"({"call_id":"c1","status":"cancelled"})");
  ASSERT_TRUE(running.get());
  EXPECT_EQ(bus.next_event(), "c1 slow cancelled");
  EXPECT_EQ(slow->cancelled(), Lines{"c1"});
  // The tool's {"stopped":true} reply still becomes the result message, so the run continues to
  // the scripted answer.
  EXPECT_EQ(lines_of(bus.rig.messages())[2], R"(result c1 {"stopped":true})");
  // A cancelled call gets no completed event afterwards.
  EXPECT_EQ(bus.next_event(300ms), "none") << "no completed after cancelled";
}

TEST(ToolRuns, ARunCancelledDuringACallLeavesNothingRunning) {
  auto stuck = std::make_shared<StuckTool>("stuck");
  BusRig bus({reply(calls({{"c1", "stuck", "{}"}}))}, {stuck});
  auto run = bus.rig.start_cancellable();
  EXPECT_EQ(bus.next_event(), "c1 stuck started");
  ASSERT_TRUE(eventually([&] { return stuck->runs() == 1; }));
  // This cancels the whole run. StuckTool's own cancel only records the id, so the run's
  // cancellation is what ends its wait.
  run->cancel();
  ASSERT_EQ(run->ended.wait_for(5s), std::future_status::ready);
  // ended resolves true once the run is cancelled.
  EXPECT_TRUE(run->ended.get()) << "ended by the cancellation";
  EXPECT_EQ(bus.next_event(), "c1 stuck cancelled");
  EXPECT_EQ(bus.rig.engine->tool_runs()->running().size(), 0u);
  // The run's cancellation also cancels the tool, once, with the call id.
  EXPECT_EQ(stuck->cancelled(), Lines{"c1"});
  bus.send_cancel("c1");
  // The call is gone from the running set, so a bus cancel publishes no event and calls no second
  // cancel.
  EXPECT_EQ(bus.next_event(300ms), "none") << "a later cancellation finds nothing";
  EXPECT_EQ(stuck->cancelled(), Lines{"c1"});
}

TEST(ToolRuns, CancelToolForNoRunningCall) {
  // With an empty script and no tool running, every cancel_tool call misses.
  Rig rig({});
  const struct {
    Json args;
    const char* result;
  } kCases[] = {
      {Json{{"call_id", "c9"}}, R"({"call_id":"c9","message":"No running tool found with this call_id","status":"not_found"})"},
      {Json{{"call_id", 5}}, R"({"call_id":"","message":"No running tool found with this call_id","status":"not_found"})"},
      {Json("c9"), R"({"call_id":"","message":"No running tool found with this call_id","status":"not_found"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(compact_json(*run_task(rig.engine->tools()->call("cancel_tool", c.args))), c.result);
  }
}

TEST(ToolRuns, CancelMessagesFromTheBusStopARunningCall) {
  // Both payload forms must cancel the call: a JSON object with a string call_id and the bare id.
  for (const std::string form : {R"({"call_id":"c1"})", "c1"}) {
    SCOPED_TRACE(form);
    auto slow = std::make_shared<CancellableTool>("slow", true);
    BusRig bus({reply(calls({{"c1", "slow", "{}"}})), reply(answer("x"))}, {slow});
    auto running = bus.rig.start();
    EXPECT_EQ(bus.next_event(), "c1 slow started");
    // Neither decoy matches c1. {"call_id":5} is taken whole as the id, and "unknown" names no
    // call, so neither may cancel anything.
    bus.send_cancel(R"({"call_id":5})");
    bus.send_cancel("unknown");
    bus.send_cancel(form);
    ASSERT_TRUE(running.get());
    EXPECT_EQ(bus.next_event(), "c1 slow cancelled");
    bus.send_cancel(form);
    EXPECT_EQ(bus.next_event(300ms), "none") << "a second cancel finds nothing";
    // Across the decoys, the real cancel and the repeat, the tool saw exactly one cancel.
    EXPECT_EQ(slow->cancelled(), Lines{"c1"});
  }
}

TEST(ToolRuns, WithoutABusCancelToolStillCancels) {
  auto slow = std::make_shared<CancellableTool>("slow", true);
  Rig rig({reply(calls({{"c1", "slow", "{}"}})), reply(answer("x"))}, [&](ReActEngineBuilder& b) { b.tool(slow); });
  auto running = rig.start();
  ASSERT_TRUE(eventually([&] { return slow->runs() == 1; }));
  // cancel_tool finds only calls registered with the run manager, so this waits until the call
  // appears there. No bus is involved.
  ASSERT_TRUE(eventually([&] { return rig.engine->tool_runs()->running().size() == 1; }));
  EXPECT_EQ(run_task(rig.engine->tools()->call("cancel_tool", Json{{"call_id", "c1"}}))->at("status"), "cancelled");
  ASSERT_TRUE(running.get());
}

TEST(ToolRuns, TheListenerGoesWithItsEngine) {
  const bus::Session session = open_session();
  std::vector<std::weak_ptr<ToolRunManager>> managers;
  std::vector<std::weak_ptr<ToolRegistry>> registries;
  // Twenty engines share one session and one agent name, each destroyed at the end of its
  // iteration.
  for (int i = 0; i < 20; ++i) {
    Rig rig({}, [&](ReActEngineBuilder& b) { b.agent_name("rebuilt").bus(session); });
    managers.push_back(rig.engine->tool_runs());
    registries.push_back(rig.engine->tools());
  }
  // The weak pointers expire only once nothing holds the manager or the registry, any bus listener
  // included. Polling allows a release that lands after the Rig is gone.
  EXPECT_TRUE(eventually([&] {
    return std::all_of(managers.begin(), managers.end(), [](auto& m) { return m.expired(); }) &&
           std::all_of(registries.begin(), registries.end(), [](auto& r) { return r.expired(); });
  }));
}

TEST(Builder, WithoutAClientNothingIsBuilt) {
  // Building without an LLM client yields a BuilderError instead of an engine.
  auto built = ReActEngineBuilder().max_steps(3).build();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().display(), "LLM is required");
}

TEST(Builder, Defaults) {
  ReActEngineBuilder builder;
  builder.llm(std::make_unique<ScriptedLlm>(std::make_shared<Script>(std::vector<Step>{}), steady_clock()));
  auto engine = std::move(*builder.build());
  EXPECT_EQ(engine->max_steps(), 10u);
  EXPECT_EQ(engine->timeout(), std::chrono::seconds(120));
  EXPECT_TRUE(engine->telemetry().enabled);
  EXPECT_EQ(engine->skill_cache().ttl(), std::chrono::seconds(300));
  EXPECT_FALSE(engine->resilience());
  EXPECT_EQ(engine->llm_call_count(), 0u);
  EXPECT_EQ(engine->tool_call_count(), 0u);
  EXPECT_EQ(engine->usage(), TokenUsage{});
  // The builder always registers cancel_tool.
  auto cancel = engine->tools()->get("cancel_tool");
  ASSERT_TRUE(cancel);
  // std::get throws if cancel_tool is stored as an AsyncTool, so this also checks that it is a
  // plain Tool.
  const auto& tool = std::get<std::shared_ptr<Tool>>(*cancel);
  EXPECT_EQ(tool->description(),
            "Cancel a running tool by its call_id. Pass the exact call_id from the tool call you want to cancel.");
  EXPECT_EQ(tool->category(), "builtin");
  // With no agent name or bus given, the run manager has an empty agent id and no bus.
  EXPECT_EQ(engine->tool_runs()->agent_id(), "");
  EXPECT_FALSE(engine->tool_runs()->bus());
}

}  // namespace
}  // namespace velm::react::testing
