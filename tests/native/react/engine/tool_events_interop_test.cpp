// Tool-run events seen by an eclipse-zenoh peer in another process: a cancellation sent by that
// peer stopping a running tool, and a run cancelled while its tool runs.
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "bus/publisher.hpp"
#include "child_process.hpp"
#include "engine_rig.hpp"
#include "local_bus.hpp"
#include "test_tools.hpp"

namespace velm::react::testing {
namespace {

using namespace std::chrono_literals;

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// The next "event …" line whose JSON has the status, among at most `lines` lines.
std::optional<Json> event_with_status(ChildProcess& peer, const std::string& status, int lines = 20,
                                      std::chrono::milliseconds wait = 5s) {
  for (int i = 0; i < lines; ++i) {
    auto line = peer.read_line(wait);
    if (!line) return std::nullopt;
    if (!line->starts_with("event {")) continue;
    Json event = Json::parse(line->substr(6));
    if (event["status"] == status) return event;
  }
  return std::nullopt;
}

// An eclipse-zenoh peer on its own loopback port, and a session of ours linked to it.
struct PeerLink {
  PeerLink()
      : port(free_port()),
        agent(unique_agent("interop")),
        peer({"python3", VELM_ZENOH_PEER, std::to_string(port), agent}),
        session(ready() ? open_session({"tcp/127.0.0.1:" + std::to_string(port)}) : open_session()) {}
  ~PeerLink() { peer.send_line("quit"); }

  bool ready() { return peer.read_line(30s) == "ready"; }

  // Declarations travel with no signal of arrival: probe until the peer sees one.
  bool linked() {
    const bus::Publisher probe("agent/" + agent + "/tool/events", session);
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (!probe.publish_now("probe")) return false;
      if (peer.read_line(50ms) == "event probe") return true;
    }
    return false;
  }

  int port;
  std::string agent;
  ChildProcess peer;
  bus::Session session;
};

TEST(ToolEventsInterop, APeerSeesTheEventsAndItsCancellationStopsTheTool) {
  PeerLink link;
  auto slow = std::make_shared<CancellableTool>("slow", true);
  Rig rig({Step{calls({{"c1", "slow", R"({"path":"a"})"}})}, Step{answer("done")}},
          [&](ReActEngineBuilder& b) { b.agent_name(link.agent).bus(link.session).tool(slow); });
  ASSERT_TRUE(link.linked());

  auto running = rig.start();
  auto started = event_with_status(link.peer, "started");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["call_id"], "c1");
  EXPECT_EQ((*started)["tool"], "slow");

  // The peer's cancellation may need its own way through: send it until the tool reports.
  std::optional<Json> cancelled;
  for (int attempt = 0; attempt < 100 && !cancelled; ++attempt) {
    link.peer.send_line("cancel c1");
    cancelled = event_with_status(link.peer, "cancelled", 1, 100ms);
  }
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["tool"], "slow");
  auto result = running.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "done");
  EXPECT_EQ(slow->cancelled(), std::vector<std::string>{"c1"});
  EXPECT_EQ(lines_of(rig.messages())[2], R"(result c1 {"stopped":true})");
}

TEST(ToolEventsInterop, APeerSeesARunCancelledDuringACallEndIt) {
  PeerLink link;
  auto stuck = std::make_shared<StuckTool>("stuck");
  Rig rig({Step{calls({{"c1", "stuck", "{}"}})}},
          [&](ReActEngineBuilder& b) { b.agent_name(link.agent).bus(link.session).tool(stuck); });
  ASSERT_TRUE(link.linked());

  auto run = rig.start_cancellable();
  ASSERT_TRUE(event_with_status(link.peer, "started"));
  for (int probe = 0; probe < 2000 && stuck->runs() == 0; ++probe) std::this_thread::sleep_for(1ms);
  run->cancel();
  ASSERT_EQ(run->ended.wait_for(5s), std::future_status::ready);
  auto cancelled = event_with_status(link.peer, "cancelled");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["call_id"], "c1");
  EXPECT_EQ((*cancelled)["tool"], "stuck");
  EXPECT_EQ(rig.engine->tool_runs()->running().size(), 0u);

  // A cancellation from the peer now finds no call: no second event, no second cancel.
  link.peer.send_line("cancel c1");
  EXPECT_FALSE(event_with_status(link.peer, "cancelled", 1, 300ms));
  EXPECT_EQ(stuck->cancelled(), std::vector<std::string>{"c1"});
}

}  // namespace
}  // namespace velm::react::testing
